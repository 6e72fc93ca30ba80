// ffprobe on the Linux side of Wine, for tests that must know what a real player
// reads from a file the recorder wrote (not only what our own AVI reader sees).
#pragma once

#include <windows.h>

#include <map>
#include <string>

#include "unix_side.h"

// ffprobe's view of the first video stream: nb_read_frames (frames decoded),
// nb_frames (frames the file says it holds), width, height, pix_fmt,
// r_frame_rate and avg_frame_rate (as NUM/DEN), the file's
// duration in seconds, and "errors" with what a full decode reported (empty
// when it decoded cleanly). False when the Linux side cannot be reached.
bool ProbeOnUnixSide(const std::wstring& path, std::map<std::string, std::string>* values);
