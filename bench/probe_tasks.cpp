// The pieces of a screen-DC grab, timed apart.
#include "probe_tasks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "grabber/pixel_rows.h"
#include "stats.h"

namespace {

// Times the parts of reading a screen DC in strips: the reads, the flushes, the conversion into a
// sample, single BitBlt calls, and bands read in parallel. Init() creates the targets and rejects
// a strip height below 1, which would keep the strip loops from advancing, so it must succeed
// before Frame(). Two of the tasks do their work on the calling thread. The threaded one only
// wakes its workers in Frame() and waits for the last, and its destructor stops them.
int Width(const RECT& r) {
    return r.right - r.left;
}
int Height(const RECT& r) {
    return r.bottom - r.top;
}

// Values the format does not use are ignored, and the text is cut at 159 characters. Integers
// arrive as doubles, hence the "%.0f" for counts.
std::string Fmt(const char* format, double a, double b = 0, double c = 0) {
    char text[160];
    snprintf(text, sizeof(text), format, a, b, c);
    return text;
}

}  // namespace

bool StripPiecesTask::Init() {
    // Rows are padded to a multiple of 4 bytes: 5 pixels of RGB24 are 15 bytes and take 16.
    // Frame() computes the same stride and the two must agree.
    const size_t stride =
        (static_cast<size_t>(Width(m_source)) * (m_rgb24 ? 3 : 4) + 3) & ~size_t{3};
    m_sample.assign(stride * static_cast<size_t>(Height(m_source)), 0);
    return OpenScreen() && m_rows > 0 &&
           m_target.Create(Width(m_source),
                           m_ring ? std::min(m_rows, Height(m_source)) : Height(m_source));
}

void StripPiecesTask::Frame() {
    const int w = Width(m_source), h = Height(m_source);
    const size_t stride = (static_cast<size_t>(w) * (m_rgb24 ? 3 : 4) + 3) & ~size_t{3};
    for (int y = 0; y < h; y += m_rows) {
        // The last strip may be shorter: 1080 rows in strips of 16 leave 8 for the 68th.
        const int rows = std::min(m_rows, h - y);
        // With the ring each strip lands on row 0 and overwrites the one before; otherwise it goes
        // to its own place in the frame.
        const int at = m_ring ? 0 : y;
        BitBlt(m_target.MemDC(), 0, at, w, rows, m_screenDC, m_source.left, m_source.top + y,
               SRCCOPY);
        if (m_flush) GdiFlush();
        if (!m_convert) continue;
        for (int r = y; r < y + rows; ++r) {
            // The index is the row inside the target. For y = 32 and r = 35 that is row 3 with the
            // ring and row 35 without.
            const BYTE* in = m_target.Bits() + static_cast<size_t>(r - y + at) * w * 4;
            // The sample is bottom-up, so source row 0 goes to the last row, h - 1.
            BYTE* out = m_sample.data() + static_cast<size_t>(h - 1 - r) * stride;
            if (m_rgb24 && m_stream) {
                PackBgrxRowStream(in, out, static_cast<size_t>(w));
            } else if (m_rgb24) {
                PackBgrxRow(in, out, static_cast<size_t>(w));
            } else if (m_stream) {
                CopyBgrxRowOpaqueStream(in, out, static_cast<size_t>(w));
            } else {
                CopyBgrxRowOpaque(in, out, static_cast<size_t>(w));
            }
        }
    }
    // Done once after the last strip, before the frame counts as finished and the sample is read.
    if (m_stream) StreamStoresDone();
    // GDI may batch calls, so the flush brings reads still pending into this frame's time.
    GdiFlush();
}

const uint8_t* StripPiecesTask::Output() const {
    return m_convert ? m_sample.data() : m_target.Bits();
}

size_t StripPiecesTask::OutputSize() const {
    // The ring target holds one strip only, so the raw output is that strip's height and not the
    // frame's.
    const int rows = m_ring ? std::min(m_rows, Height(m_source)) : Height(m_source);
    return m_convert ? m_sample.size() : static_cast<size_t>(Width(m_source)) * rows * 4;
}

bool StripTimingTask::Init() {
    return OpenScreen() && m_rows > 0 && m_target.Create(Width(m_source), Height(m_source));
}

void StripTimingTask::Frame() {
    const int w = Width(m_source), h = Height(m_source);
    double sum = 0;
    for (int y = 0; y < h; y += m_rows) {
        const int rows = std::min(m_rows, h - y);
        const double t0 = NowMs();
        BitBlt(m_target.MemDC(), 0, y, w, rows, m_screenDC, m_source.left, m_source.top + y,
               SRCCOPY);
        const double t = NowMs() - t0;
        // Sums the BitBlt calls alone; the loop's own work and the closing flush stay out of it.
        sum += t;
        (y == 0 ? m_first : m_rest).push_back(t);
    }
    GdiFlush();
    m_frame.push_back(sum);
}

size_t StripTimingTask::OutputSize() const {
    return static_cast<size_t>(Width(m_source)) * Height(m_source) * 4;
}

std::string StripTimingTask::Note() const {
    const Summary first = Summarize(m_first), rest = Summarize(m_rest), frame = Summarize(m_frame);
    // Split over three calls because Fmt takes at most three numbers.
    return Fmt("%.0f-row strips: one strip median %.3f ms", m_rows, rest.median) +
           Fmt(", p95 %.3f ms, first strip of a frame median %.3f ms", rest.p95, first.median) +
           Fmt(", the calls' sum per frame median %.2f ms", frame.median);
}

// One worker's share of the frame. The worker writes screen, busyMs and frames; the other side
// reads the two totals between frames, when the worker is waiting on start.
struct ThreadedStripsTask::Band {
    ThreadedStripsTask* owner = nullptr;
    RECT rect = {};
    HANDLE thread = nullptr;
    HANDLE start = nullptr;
    HDC screen = nullptr;
    GdiTarget target;
    // Set before start is signalled and read after the wait on it, so the event orders the two.
    bool quit = false;
    double busyMs = 0;  // wall time inside reads, summed over frames
    uint64_t frames = 0;
};

ThreadedStripsTask::ThreadedStripsTask(RECT source, int threads, int rows)
    : m_source(source), m_threads(threads), m_rows(rows) {}

ThreadedStripsTask::~ThreadedStripsTask() {
    // Every worker is stopped before any event is closed, because workers wait on start and signal
    // m_done. Bands without a thread, left by an Init() that failed, are skipped.
    for (auto& band : m_bands) {
        if (!band->thread) continue;
        band->quit = true;
        SetEvent(band->start);
        WaitForSingleObject(band->thread, INFINITE);
        CloseHandle(band->thread);
    }
    for (auto& band : m_bands) {
        if (band->start) CloseHandle(band->start);
        if (band->screen) ReleaseDC(nullptr, band->screen);
    }
    if (m_done) CloseHandle(m_done);
}

bool ThreadedStripsTask::Init() {
    const int h = Height(m_source);
    if (m_threads < 1 || m_rows < 1) return false;
    m_done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!m_done) return false;
    // Bands of whole strips, the last one taking the rest.
    const int strips = (h + m_rows - 1) / m_rows;
    int top = 0;
    for (int i = 0; i < m_threads; ++i) {
        // For 1080 rows, strips of 16 and 4 threads there are 68 strips, 17 to a band: the bands
        // end at 272, 544, 816 and 1080.
        const int end =
            i + 1 == m_threads ? h : std::min(h, (strips * (i + 1) / m_threads) * m_rows);
        std::unique_ptr<Band> band(new Band);
        band->owner = this;
        band->rect = {m_source.left, m_source.top + top, m_source.right, m_source.top + end};
        // Auto-reset, so one signal lets the worker through once, for one frame.
        band->start = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        // With more threads than strips a band comes out empty, and Init() fails: 2 strips over 4
        // threads give the first band 2 * 1 / 4 = 0 strips.
        if (!band->start || end <= top) return false;
        if (!band->target.Create(Width(m_source), end - top)) return false;
        m_bands.push_back(std::move(band));
        top = end;
    }
    // Threads start only once every band exists. Each Band is allocated on its own, so the pointer
    // a worker holds stays valid when the vector grows.
    for (auto& band : m_bands) {
        band->thread = CreateThread(nullptr, 0, Worker, band.get(), 0, nullptr);
        if (!band->thread) return false;
    }
    return true;
}

DWORD WINAPI ThreadedStripsTask::Worker(void* data) {
    Band* band = static_cast<Band*>(data);
    band->screen = GetDC(nullptr);
    for (;;) {
        WaitForSingleObject(band->start, INFINITE);
        if (band->quit) return 0;
        const double t0 = NowMs();
        const int w = Width(band->rect), h = Height(band->rect);
        const int rows = band->owner->m_rows;
        for (int y = 0; y < h; y += rows) {
            BitBlt(band->target.MemDC(), 0, y, w, std::min(rows, h - y), band->screen,
                   band->rect.left, band->rect.top + y, SRCCOPY);
        }
        // GDI batches calls per thread, so the flush has to happen on this thread, before the band
        // is reported done.
        GdiFlush();
        band->busyMs += NowMs() - t0;
        ++band->frames;
        // The totals are updated before this, since the frame may end as soon as the count reaches
        // 0. Only the worker that brings it to 0 signals.
        if (InterlockedDecrement(&band->owner->m_left) == 0) SetEvent(band->owner->m_done);
    }
}

void ThreadedStripsTask::Frame() {
    if (m_bands.empty()) return;
    // Set before the first worker is woken; a quick worker would otherwise count down the old
    // value.
    m_left = static_cast<LONG>(m_bands.size());
    for (auto& band : m_bands) SetEvent(band->start);
    WaitForSingleObject(m_done, INFINITE);
}

const uint8_t* ThreadedStripsTask::Output() const {
    // Each band has its own DIB, so the output is the top band only, and OutputSize() matches it.
    return m_bands.empty() ? nullptr : m_bands.front()->target.Bits();
}

size_t ThreadedStripsTask::OutputSize() const {
    return m_bands.empty()
               ? 0
               : static_cast<size_t>(Width(m_source)) * Height(m_bands.front()->rect) * 4;
}

std::string ThreadedStripsTask::Note() const {
    // The sum runs over all threads, so it can exceed the frame's wall time: 4 threads busy for 2
    // ms each give 8 ms.
    double busy = 0;
    uint64_t frames = 0;
    for (const auto& band : m_bands) {
        busy += band->busyMs;
        frames = std::max(frames, band->frames);
    }
    return Fmt("%.0f threads, %.0f-row strips: the threads' read time summed, per frame %.2f ms",
               m_threads, m_rows, frames ? busy / frames : 0);
}
