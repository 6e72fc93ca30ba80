// A scripted mouse for the overlay: the pointer position and the button states the
// overlay reads, installed through its input seam, with a record of every key it
// polled. Installs itself on construction and puts the real calls back on
// destruction. One at a time.
#pragma once

#include <windows.h>

#include <vector>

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

    // Virtual-key codes asked for, in order.
    std::vector<int> polled;
    int LeftPolls() const;
};
