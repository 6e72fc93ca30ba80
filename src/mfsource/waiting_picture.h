// The still picture the camera shows while no writer is alive: its texts drawn
// with GDI into a 32-bit frame of the negotiated size, light on a dark ground, so
// that no app mistakes it for a black (dead) camera. Pure drawing: no state.
#pragma once

#include <windows.h>

#include <vector>

// width x height B, G, R, X pixels, top row first, rows 4 x width bytes apart.
// E_INVALIDARG for a size outside 1..16384 either way; a GDI failure as its HRESULT.
HRESULT DrawWaitingPicture(LONG width, LONG height, std::vector<BYTE>* pixels);

// The ground colour, as a frame pixel 0x00RRGGBB; every text pixel differs from it.
constexpr DWORD kWaitingGround = 0x00203040;
