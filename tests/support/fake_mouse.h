// A scripted mouse for the overlay: the pointer position and the button states the
// overlay reads through the input a grabber is given (Input(), or TestGrabbers()
// while this is alive), with a record of every key it polled. One at a time.
#pragma once

#include <windows.h>

#include <vector>

#include "grabber/cursor_overlay.h"

class FakeMouse {
public:
    FakeMouse();
    ~FakeMouse();
    FakeMouse(const FakeMouse&) = delete;
    FakeMouse& operator=(const FakeMouse&) = delete;

    POINT pointer = {0, 0};
    bool positionFails = false;
    bool leftDown = false;
    bool rightDown = false;
    // A press and release between two polls: the next left poll answers the
    // "pressed since the previous query" bit once, then this clears.
    bool leftTapped = false;
    // The cursor GetCursorInfo names as shown; null: none is shown.
    HCURSOR cursor = nullptr;

    // Virtual-key codes asked for, in order.
    std::vector<int> polled;
    int LeftPolls() const;

    // The input seam that reads this mouse.
    OverlayInput Input() const;
    static FakeMouse* Current();
};
