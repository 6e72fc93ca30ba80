// The Linux side of Wine, for tests that must check a file with a real player
// (ffprobe, ffmpeg) rather than only with our own readers.
#pragma once

#include <windows.h>

#include <map>
#include <string>

// The Unix path of a Windows path when running under Wine; empty elsewhere.
std::string UnixPathOf(const std::wstring& path);

// Runs a shell command on the Linux side and answers what it printed (stdout and
// stderr), passed through the file outputPath. False when the Linux side cannot
// be reached or the command's output never appeared.
bool RunOnUnixSide(const std::string& command, const std::wstring& outputPath, std::string* output);

// The key=value lines of a text (ffprobe's default writer without wrappers).
std::map<std::string, std::string> KeyValues(const std::string& text);
