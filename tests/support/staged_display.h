// A display layout and clock the test sets, behind a DisplayWatch: layouts no
// Xvfb here can switch to (a resolution change, a monitor gone) at a moment
// the test picks. One at a time; thread-safe, so a streaming thread may read
// while the test changes it.
#pragma once

#include <windows.h>

#include <memory>

#include "monitor/display_watch.h"

class StagedDisplay {
public:
    // Starts with the layout and a clock at 1000 ms that moves only when told:
    // with the watch's own poll interval, a change is seen through its signature.
    explicit StagedDisplay(const DisplayLayout& layout,
                           ULONGLONG pollMs = DisplayWatch::kDefaultPollMs);
    ~StagedDisplay();
    StagedDisplay(const StagedDisplay&) = delete;
    StagedDisplay& operator=(const StagedDisplay&) = delete;

    void SetLayout(const DisplayLayout& layout);
    // Both the layout and its signature fail to read.
    void SetReadFails(bool fails);
    void Advance(ULONGLONG ms);
    int Reads() const;  // of the whole layout
    int SignatureReads() const;

    DisplayWatch& Watch() { return *m_watch; }

    // One monitor, the desktop.
    static DisplayLayout Single(const RECT& rect);
    // Monitors side by side as given, the first one primary; the desktop their union.
    static DisplayLayout Monitors(std::initializer_list<RECT> rects);

private:
    std::unique_ptr<DisplayWatch> m_watch;
};
