// The cursor and click overlay's geometry, colour key and input seam. The
// computations are pure and touch no surface, so every placement rule can be
// checked without a display.
#pragma once

#include <windows.h>

#include <ddraw.h>

// Side of every overlay image, in image pixels.
constexpr LONG kIconSize = 32;
// Resource ids by icon slot: slot 0 the cursor, slots 1 to 5 the click rings.
extern const WORD kIconResource[6];

// Where the mouse comes from, handed to each grabber, so that tests can drive pointer
// and button without a real mouse.
struct OverlayInput {
    BOOL(WINAPI* getCursorPos)(LPPOINT point);
    SHORT(WINAPI* getAsyncKeyState)(int key);
    // The cursor shown (GetCursorInfo), for the system's image above 100 %;
    // null: none known, the arrow is drawn.
    BOOL(WINAPI* getCursorInfo)(PCURSORINFO info) = nullptr;
};
const OverlayInput& RealOverlayInput();

// Where the cursor image of one frame goes. cursorX and cursorY are the grabber's
// m_cursorX and m_cursorY after the computation; source is the part of the image
// drawn; dest the frame rectangle it is stretched into (scaled frames only). An
// unscaled frame copies source to (cursorX, cursorY + 3).
struct CursorPlacement {
    bool draw;
    LONG cursorX, cursorY;
    RECT source;
    RECT dest;
};

// The cursor image's placement for a pointer at desktop point `pointer`, capturing
// sourceRect into a frame that is scaled by (scaleX, scaleY) when `scaled`. Values
// that would leave the 32-bit range give draw false.
CursorPlacement PlaceCursor(const RECT& sourceRect, bool scaled, double scaleX, double scaleY,
                            POINT pointer);
// The same with the image drawn imageScale times its size (the pointer's monitor
// DPI over 96), its hot spot scaled alike. At 1 it is the placement above; else
// the image is always stretched, into dest.
CursorPlacement PlaceCursor(const RECT& sourceRect, bool scaled, double scaleX, double scaleY,
                            POINT pointer, double imageScale);

// The frame rectangle a click ring is stretched into in a scaled frame: the cursor's
// destination moved 3 pixels up, its top held at 0 when that move alone crossed it.
RECT PlaceScaledClick(const RECT& cursorDest);

// Whether a rectangle can be blitted: non-empty, not inverted, not left of or above 0.
bool IsDrawableRect(const RECT& r);

// The colour-key value of pure blue in an RGB pixel format of 16, 24 or 32 bits (its
// blue mask, 0xFF for the usual 24- and 32-bit layouts); false for a format in which
// pure blue has no fixed value (palettised, YUV), where the overlay is left out.
bool PureBlueKey(const DDPIXELFORMAT& format, DWORD* key);

// The state the overlay keeps between frames, for diagnostics and tests.
struct OverlayState {
    LONG cursorX, cursorY;
    LONG clickX, clickY;
    RECT clickSourceRect;
    RECT clickDestRect;
    LONG clickStep;
    bool clickActive;
    bool buttonDown;
    bool waitForRelease;
};
