// The pointer shape a desktop duplication reports, drawn into a 32-bit frame:
// blended by its alpha, then XORed, stretched by whole-pixel sampling. Draws
// only the part inside the frame (the pointer may stand half off it).
#pragma once

#include <windows.h>

#include "duplication/pointer_shape.h"
#include "grabber/overlay_images.h"

// dest: the frame rectangle the whole image covers; it may reach off the frame.
// False when nothing of it is drawn.
bool DrawPointerImage(const PointerImage& image, const RECT& dest, const FrameImage& frame);
