// The screen read of the grabber's default route: the screen DC of the virtual
// desktop read into a DIB section kept across frames of one size, by default in
// one read, so that a frame shows one moment of the screen. Creates no DirectDraw
// object, and never reads outside the virtual desktop.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>

#include "common/unique_resource.h"
#include "grabber/readback_dib.h"

// Bits per pixel of the desktop, 0 when the screen DC cannot be had.
int ScreenBitsPerPixel();

// How the rectangle is read. Whole: one screen read of all of it that lies on
// the desktop. Strips: one read per strip of rows, which under Wine's default
// malloc state costs less than one large read (its driver faults in its buffers
// again for every read of 4 MB or more), but a screen that changes between two
// reads is captured torn at the strip boundary. An opt-in for whoever prefers
// speed to whole frames.
enum class ScreenRead { Whole, Strips };

class ScreenReader {
public:
    // Strips of about this many bytes stay below the size from which Wine's
    // driver faults its buffers in anew for every read, in the few round trips
    // that read fastest: 256 rows of a 1920-pixel desktop, 128 of a 3840-pixel one.
    static constexpr LONG kStripBytes = 256 * 1920 * 4;
    // The rows are handed to the caller in bands of about this many bytes, which
    // its conversion reads while they are in the cache.
    static constexpr LONG kBandBytes = 64 * 1920 * 4;
    static constexpr ULONGLONG kDesktopRefreshMs = 1000;

    ScreenReader() = default;
    ~ScreenReader();
    ScreenReader(const ScreenReader&) = delete;
    ScreenReader& operator=(const ScreenReader&) = delete;

    // Reads desktop rectangle rect (both sides > 0) into the DIB, top row first;
    // what lies outside the virtual desktop is black. onRows, when given, hears of
    // the rows in bands (DIB rows first .. first + rows), in order, each once, on
    // the calling thread, as soon as they are final: after the one read of a whole
    // frame, or strip by strip. False when the DC or the DIB cannot be had or a
    // read fails: the DIB then holds no frame, and onRows has heard of the rows
    // before the failure only.
    using RowsDone = std::function<void(LONG first, LONG rows)>;
    bool Read(const RECT& rect, const RowsDone& onRows = {});
    // Lets the DC and the DIB go.
    void Reset();
    // The virtual desktop as it is now, when the owner knows it changed: used at
    // once instead of after the next periodic look.
    void SetDesktop(const RECT& desktop);

    void SetMode(ScreenRead mode) { m_mode = mode; }
    ScreenRead Mode() const { return m_mode; }
    // For the benchmark's choice of height; values below 1 mean strips of about
    // kStripBytes and bands of about kBandBytes.
    void SetStripRows(LONG rows) { m_stripRows = rows > 0 ? rows : 0; }
    // The height of the strips of a strip read, and of the bands of a whole read,
    // of a rectangle width pixels wide.
    LONG StripRowsFor(LONG width) const;
    LONG BandRowsFor(LONG width) const;
    const ReadBackDib& Dib() const { return m_dib; }
    // The virtual desktop, from the cache Read keeps.
    RECT Desktop();
    BYTE* Bits() { return const_cast<BYTE*>(m_dib.Bits()); }

private:
    // One frame's read: the rectangle cut to the desktop, in desktop and DIB
    // coordinates, and the rows of each strip (a whole read: of each band).
    struct ReadPlan {
        int64_t top = 0, bottom = 0;           // the rectangle's rows, desktop coordinates
        int64_t readTop = 0, readBottom = 0;   // the rows on the desktop
        int left = 0, width = 0, dibLeft = 0;  // the columns on the desktop, and in the DIB
        LONG stripRows = 0;
        LONG Strips() const {
            return static_cast<LONG>((bottom - top + stripRows - 1) / stripRows);
        }
    };

    // Screen rows [first, first + rows) of the rectangle into the DIB; the parts
    // off the desktop are left as they are.
    bool ReadRows(const ReadPlan& plan, int64_t first, int64_t rows);
    void StripRows(const ReadPlan& plan, LONG strip, LONG* first, LONG* rows) const;
    // False, after letting go of the DC.
    bool Fail();

    UniqueScreenDC m_screen;
    // The virtual desktop, asked for again at most every kDesktopRefreshMs: under
    // Wine each GetSystemMetrics of it costs about a millisecond.
    RECT m_desktop = {};
    ULONGLONG m_desktopTime = 0;
    ReadBackDib m_dib;
    ScreenRead m_mode = ScreenRead::Whole;
    LONG m_stripRows = 0;
};
