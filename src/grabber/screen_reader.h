// The screen read of the grabber's default route: the screen DC of the whole
// virtual desktop read in strips into a DIB section kept across frames of one
// size. Creates no DirectDraw object, and never reads outside the virtual
// desktop.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "common/unique_resource.h"
#include "grabber/readback_dib.h"

// Bits per pixel of the desktop, 0 when the screen DC cannot be had.
int ScreenBitsPerPixel();

// Starts the read-ahead thread; null when it cannot. A seam, so that a test can
// refuse the thread.
using StartThreadFn = HANDLE (*)(LPTHREAD_START_ROUTINE routine, void* parameter);
HANDLE StartReaderThread(LPTHREAD_START_ROUTINE routine, void* parameter);

class ScreenStripReader {
public:
    // Strips of about this many bytes keep each read's driver-side buffers small
    // enough that they are reused instead of being faulted in anew every frame
    // (a whole-frame read faults thousands of pages), and few enough round trips:
    // 64 rows of a 1920-pixel desktop read 0.86-0.93x the time of 32 rows without
    // a fault in either malloc state. 32 rows of a 3840-pixel desktop.
    static constexpr LONG kStripBytes = 64 * 1920 * 4;
    static constexpr ULONGLONG kDesktopRefreshMs = 1000;
    // The caller is woken for about this many bytes of strips at a time.
    static constexpr LONG kBatchBytes = 2 * kStripBytes;

    explicit ScreenStripReader(StartThreadFn startThread = StartReaderThread);
    ~ScreenStripReader();
    ScreenStripReader(const ScreenStripReader&) = delete;
    ScreenStripReader& operator=(const ScreenStripReader&) = delete;

    // Reads desktop rectangle rect (both sides > 0) into the DIB, top row first;
    // what lies outside the virtual desktop is black. onStrip, when given, hears of
    // each strip as soon as its rows (DIB rows first .. first + rows) are final, in
    // order and on the calling thread, so that they can be used while they are
    // still in the cache; meanwhile a thread of the reader's own reads the next
    // strips. False when the DC or the DIB cannot be had or a read fails: the DIB
    // then holds no frame, and onStrip has heard of the strips before the failure
    // only. Either way no read is still running when Read returns.
    using StripDone = std::function<void(LONG first, LONG rows)>;
    bool Read(const RECT& rect, const StripDone& onStrip = {});
    // Ends the read-ahead thread and lets the DC and the DIB go.
    void Reset();
    // The virtual desktop as it is now, when the owner knows it changed: used at
    // once instead of after the next periodic look.
    void SetDesktop(const RECT& desktop);

    // For the benchmark's choice of height; values below 1 mean strips of about
    // kStripBytes.
    void SetStripRows(LONG rows) { m_stripRows = rows > 0 ? rows : 0; }
    // The height of the strips of a rectangle width pixels wide.
    LONG StripRowsFor(LONG width) const;
    // Off: every strip is read on the calling thread, between the onStrip calls
    // (for comparison, and where the thread cannot be started).
    void SetReadAhead(bool on) { m_readAhead = on; }
    bool GetReadAhead() const { return m_readAhead; }
    // Whether the last Read had the read-ahead thread read its strips.
    bool ReadAheadUsed() const { return m_readAheadUsed; }
    const ReadBackDib& Dib() const { return m_dib; }
    // The virtual desktop, from the cache Read keeps.
    RECT Desktop();
    BYTE* Bits() { return const_cast<BYTE*>(m_dib.Bits()); }

private:
    // One frame's strips: the rectangle cut to the desktop, in desktop and DIB
    // coordinates.
    struct StripPlan {
        int64_t top = 0, bottom = 0;           // the rectangle's rows, desktop coordinates
        int64_t readTop = 0, readBottom = 0;   // the rows on the desktop
        int left = 0, width = 0, dibLeft = 0;  // the columns on the desktop, and in the DIB
        LONG dibWidth = 0;
        LONG stripRows = 0;
        LONG Strips() const {
            return static_cast<LONG>((bottom - top + stripRows - 1) / stripRows);
        }
    };
    class ReadAhead;

    bool ReadStrip(const StripPlan& plan, LONG strip);
    void StripRows(const StripPlan& plan, LONG strip, LONG* first, LONG* rows) const;
    bool ReadInTurn(const StripPlan& plan, const StripDone& onStrip);
    bool ReadWithThread(const StripPlan& plan, const StripDone& onStrip);

    StartThreadFn m_startThread;
    UniqueScreenDC m_screen;
    // The virtual desktop, asked for again at most every kDesktopRefreshMs: under
    // Wine each GetSystemMetrics of it costs about a millisecond.
    RECT m_desktop = {};
    ULONGLONG m_desktopTime = 0;
    ReadBackDib m_dib;
    LONG m_stripRows = 0;
    bool m_readAhead = true;
    bool m_readAheadUsed = false;
    bool m_threadRefused = false;         // the thread could not be started: read in turn
    std::unique_ptr<ReadAhead> m_thread;  // made at the first read that uses it
};
