// The screen read of the grabber's default route: the screen DC of the whole
// virtual desktop read in strips into a DIB section kept across frames of one
// size. Creates no DirectDraw object, and never reads outside the virtual
// desktop.
#pragma once

#include <windows.h>

#include <functional>

#include "common/unique_resource.h"
#include "grabber/readback_dib.h"

// Bits per pixel of the desktop, 0 when the screen DC cannot be had.
int ScreenBitsPerPixel();

class ScreenStripReader {
public:
    // Strips of this many rows keep each read's driver-side buffers small enough
    // that they are reused instead of being faulted in anew every frame; taller
    // strips fault like a whole-frame read, shorter ones pay more round trips.
    static constexpr LONG kDefaultStripRows = 32;
    static constexpr ULONGLONG kDesktopRefreshMs = 1000;

    ScreenStripReader() = default;
    ScreenStripReader(const ScreenStripReader&) = delete;
    ScreenStripReader& operator=(const ScreenStripReader&) = delete;

    // Reads desktop rectangle rect (both sides > 0) into the DIB, top row first;
    // what lies outside the virtual desktop is black. onStrip, when given, hears of
    // each strip as soon as its rows (DIB rows first .. first + rows) are final, in
    // order, so that they can be used while they are still in the cache. False when
    // the DC or the DIB cannot be had or a read fails: the DIB then holds no frame.
    using StripDone = std::function<void(LONG first, LONG rows)>;
    bool Read(const RECT& rect, const StripDone& onStrip = {});
    void Reset();
    // The virtual desktop as it is now, when the owner knows it changed: used at
    // once instead of after the next periodic look.
    void SetDesktop(const RECT& desktop);

    // For the benchmark's choice of height; values below 1 mean the default.
    void SetStripRows(LONG rows) { m_stripRows = rows > 0 ? rows : kDefaultStripRows; }
    LONG GetStripRows() const { return m_stripRows; }
    const ReadBackDib& Dib() const { return m_dib; }
    BYTE* Bits() { return const_cast<BYTE*>(m_dib.Bits()); }

private:
    UniqueScreenDC m_screen;
    // The virtual desktop, asked for again at most every kDesktopRefreshMs: under
    // Wine each GetSystemMetrics of it costs about a millisecond.
    RECT m_desktop = {};
    ULONGLONG m_desktopTime = 0;
    ReadBackDib m_dib;
    LONG m_stripRows = kDefaultStripRows;
};
