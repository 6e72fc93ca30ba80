// Frames a test checks, written out as 32-bit BMP files for people to look at
// when QV_FRAMES_DIR names a folder (the README's pictures come from there);
// nothing at all otherwise. Never part of what a test asserts.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// frame: width x height pixels of 4 bytes (B, G, R, X), rows top first unless
// bottomUp. name: the file's name without its extension.
void DumpFrame(const std::string& name, const std::vector<BYTE>& frame, LONG width, LONG height,
               bool bottomUp);
