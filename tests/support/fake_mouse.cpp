#include "fake_mouse.h"

#include "grabber/cursor_overlay.h"

namespace {

FakeMouse* g_mouse = nullptr;

BOOL WINAPI FakeGetCursorPos(LPPOINT point) {
    if (!point || g_mouse->positionFails) return FALSE;
    *point = g_mouse->pointer;
    return TRUE;
}

// Down: the high bit, as the real call reports a button that is held.
SHORT WINAPI FakeGetAsyncKeyState(int key) {
    g_mouse->polled.push_back(key);
    const bool down =
        (key == VK_LBUTTON && g_mouse->leftDown) || (key == VK_RBUTTON && g_mouse->rightDown);
    if (down) return static_cast<SHORT>(0x8000);
    if (key == VK_LBUTTON && g_mouse->leftTapped) {
        g_mouse->leftTapped = false;
        return 1;
    }
    return 0;
}

BOOL WINAPI FakeGetCursorInfo(PCURSORINFO info) {
    if (!info || info->cbSize != sizeof(CURSORINFO)) return FALSE;
    info->flags = g_mouse->cursor ? CURSOR_SHOWING : 0;
    info->hCursor = g_mouse->cursor;
    info->ptScreenPos = g_mouse->pointer;
    return TRUE;
}

}  // namespace

FakeMouse::FakeMouse() {
    g_mouse = this;
}

FakeMouse::~FakeMouse() {
    g_mouse = nullptr;
}

OverlayInput FakeMouse::Input() const {
    return {FakeGetCursorPos, FakeGetAsyncKeyState, FakeGetCursorInfo};
}

FakeMouse* FakeMouse::Current() {
    return g_mouse;
}

int FakeMouse::LeftPolls() const {
    int n = 0;
    for (int key : polled) n += key == VK_LBUTTON;
    return n;
}
