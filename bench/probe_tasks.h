// The pieces of one screen-DC frame grab timed apart, to find where a grab's time
// goes beyond its strip reads: the flush after each strip, the conversion of each
// strip into the sample, the time of single strip reads, and strips read on
// several threads at once. Plain GDI and the engine's row kernels only.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "frame_task.h"
#include "gdi_tasks.h"

// Strips of rows rows read into one DIB, as GdiStripsTask, with GdiFlush after
// each strip (flush) and each strip converted into a bottom-up RGB24 or RGB32
// sample right after its read (convert), with stores past the cache (stream).
// ring: every strip is read into the same DIB of one strip's height, which stays
// in the cache, instead of into its place in a frame-sized one.
class StripPiecesTask : public ScreenDcTask {
public:
    StripPiecesTask(RECT source, int rows, bool flush, bool convert, bool rgb24,
                    bool stream = false, bool ring = false)
        : ScreenDcTask(source),
          m_rows(rows),
          m_flush(flush),
          m_convert(convert),
          m_rgb24(rgb24),
          m_stream(stream),
          m_ring(ring) {}
    bool Init();
    void Frame() override;
    const uint8_t* Output() const override;
    size_t OutputSize() const override;

private:
    int m_rows;
    bool m_flush, m_convert, m_rgb24, m_stream, m_ring;
    GdiTarget m_target;
    std::vector<uint8_t> m_sample;
};

// GdiStripsTask with every BitBlt timed on its own; the note gives the spread of
// one strip's time and how the frame's time splits between the calls.
class StripTimingTask : public ScreenDcTask {
public:
    StripTimingTask(RECT source, int rows) : ScreenDcTask(source), m_rows(rows) {}
    bool Init();
    void Frame() override;
    const uint8_t* Output() const override { return m_target.Bits(); }
    size_t OutputSize() const override;
    std::string Note() const override;

private:
    int m_rows;
    GdiTarget m_target;
    std::vector<double> m_first, m_rest;  // ms: each frame's first strip, every later one
    std::vector<double> m_frame;          // ms: sum of one frame's calls
};

// The frame cut into threads bands, each band read in strips of rows rows by a
// thread of its own with its own screen DC and DIB. Threads live as long as the
// task; a frame starts them all and waits for the last.
class ThreadedStripsTask : public FrameTask {
public:
    ThreadedStripsTask(RECT source, int threads, int rows);
    ~ThreadedStripsTask() override;
    bool Init();
    void Frame() override;
    const uint8_t* Output() const override;
    size_t OutputSize() const override;
    std::string Note() const override;

private:
    struct Band;
    static DWORD WINAPI Worker(void* band);
    RECT m_source;
    int m_threads, m_rows;
    std::vector<std::unique_ptr<Band>> m_bands;
    HANDLE m_done = nullptr;
    LONG volatile m_left = 0;
};
