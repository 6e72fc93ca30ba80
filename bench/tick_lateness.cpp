// Tick lateness against the schedule. Arrivals are stamped with NowMs in the
// grabber's callback (on the source's streaming thread) or on the woken thread.
#include "tick_lateness.h"

#include <mmsystem.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>

#include "filter/frame_pacer.h"
#include "frame_task.h"
#include "stats.h"

namespace {

std::string Fmt(const char* format, double value) {
    char text[64];
    snprintf(text, sizeof(text), format, value);
    return text;
}

// Offsets are arrival minus slot index times the grid: the grid is placed where
// the most punctual delivery puts it, so lateness counts from that one, never
// below 0. Slots are the deliveries' slot indexes, in order.
LatenessFigures FromOffsets(const std::vector<double>& offsets, const std::vector<LONGLONG>& slots,
                            double gridMs, double windowMs) {
    LatenessFigures f;
    f.gridMs = gridMs;
    f.deliveries = static_cast<int>(offsets.size());
    if (offsets.empty()) {
        f.error = "nothing arrived in the window";
        return f;
    }
    f.slots = slots.back() - slots.front() + 1;
    const double anchor = *std::min_element(offsets.begin(), offsets.end());
    std::vector<double> late;
    late.reserve(offsets.size());
    for (double o : offsets) late.push_back(o - anchor);
    f.ran = true;
    f.rate = windowMs > 0 ? late.size() * 1000.0 / windowMs : 0;
    f.median = Percentile(late, 50);
    f.p95 = Percentile(late, 95);
    f.p99 = Percentile(late, 99);
    f.max = *std::max_element(late.begin(), late.end());
    return f;
}

// Lateness against known due times: each value is already delivery minus due.
void AddExact(const std::vector<double>& late, LatenessFigures* f) {
    if (late.empty()) return;
    f->hasExact = true;
    f->exactMedian = Percentile(late, 50);
    f->exactP95 = Percentile(late, 95);
    f->exactP99 = Percentile(late, 99);
    f->exactMax = *std::max_element(late.begin(), late.end());
    f->exactMin = *std::min_element(late.begin(), late.end());
}

}  // namespace

LatenessFigures LatenessOfArrivals(const std::vector<Arrival>& arrivals, double gridMs,
                                   REFERENCE_TIME frameTime, double windowStartMs,
                                   double windowEndMs) {
    LatenessFigures f;
    if (frameTime <= 0) {
        f.error = "no frame time";
        return f;
    }
    std::vector<double> offsets;
    std::vector<LONGLONG> slots;
    const Arrival* reference = nullptr;
    for (const Arrival& a : arrivals) {
        if (a.ms < windowStartMs || a.ms > windowEndMs) continue;
        if (!a.stamped) {
            f.error = "a sample had no stamp";
            return f;
        }
        if (!reference) reference = &a;
        // Rounded: a stamp nudged by a unit or two (never backwards) names the
        // same slot.
        const LONGLONG slot = llround(static_cast<double>(a.start - reference->start) /
                                      static_cast<double>(frameTime));
        slots.push_back(slot);
        offsets.push_back(a.ms - static_cast<double>(slot) * gridMs);
    }
    return FromOffsets(offsets, slots, gridMs, windowEndMs - windowStartMs);
}

namespace {

struct TimerTicks {
    std::atomic<LONG> count{0};
    HANDLE event = nullptr;
};

void CALLBACK OnTick(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    auto* ticks = reinterpret_cast<TimerTicks*>(user);
    ticks->count.fetch_add(1, std::memory_order_release);
    SetEvent(ticks->event);
}

}  // namespace

LatenessFigures MeasureTimerBaseline(UINT periodMs, double seconds) {
    LatenessFigures f;
    TimerTicks ticks;
    ticks.event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!ticks.event) {
        f.error = "CreateEvent failed";
        return f;
    }
    struct Wake {
        double ms;
        LONG tick;  // the latest tick when the thread woke, from 1
    };
    std::vector<Wake> wakes;
    wakes.reserve(static_cast<size_t>((seconds + 3) * 1000 / periodMs) + 16);
    std::atomic<bool> stop{false};
    const double warmupMs = 1000;
    timeBeginPeriod(1);
    // Tick k (from 1) is due k periods after the timer was set.
    const double setAt = NowMs();
    const MMRESULT id =
        timeSetEvent(periodMs, 1, OnTick, reinterpret_cast<DWORD_PTR>(&ticks),
                     TIME_PERIODIC | TIME_CALLBACK_FUNCTION | TIME_KILL_SYNCHRONOUS);
    if (id == 0) {
        timeEndPeriod(1);
        CloseHandle(ticks.event);
        f.error = "timeSetEvent failed";
        return f;
    }
    std::thread waiter([&] {
        while (!stop.load()) {
            if (WaitForSingleObject(ticks.event, 500) != WAIT_OBJECT_0) continue;
            const double now = NowMs();
            wakes.push_back({now, ticks.count.load(std::memory_order_acquire)});
        }
    });
    Sleep(static_cast<DWORD>(warmupMs));
    const double windowStart = NowMs();
    Sleep(static_cast<DWORD>(seconds * 1000));
    const double windowEnd = NowMs();
    timeKillEvent(id);
    timeEndPeriod(1);
    stop = true;
    SetEvent(ticks.event);
    waiter.join();
    CloseHandle(ticks.event);

    std::vector<double> offsets, exact;
    std::vector<LONGLONG> slots;
    for (const Wake& w : wakes) {
        if (w.ms < windowStart || w.ms > windowEnd) continue;
        slots.push_back(w.tick);
        offsets.push_back(w.ms - static_cast<double>(w.tick) * periodMs);
        exact.push_back(offsets.back() - setAt);
    }
    f = FromOffsets(offsets, slots, periodMs, windowEnd - windowStart);
    AddExact(exact, &f);
    return f;
}

namespace {

// The performance counter, keeping its last reading: the pacer's origin is the
// reading FinishFrame takes for a run's first frame.
class RecordingClock final : public PacerClock {
public:
    REFERENCE_TIME Now() override {
        const REFERENCE_TIME now = PerformanceCounterNow();
        last.store(now);
        return now;
    }
    std::atomic<REFERENCE_TIME> last{0};
};

}  // namespace

LatenessFigures MeasurePacerAlone(REFERENCE_TIME frameTime, double seconds) {
    LatenessFigures f;
    RecordingClock clock;
    FramePacer pacer(&RealTimerApi(), &clock);
    bool made = false;
    UINT id = 0;
    if (FAILED(pacer.EnsureTimer(&made, &id)) || id == 0) {
        f.error = "the pacer's timer could not be set";
        return f;
    }
    pacer.Restart(frameTime);
    const REFERENCE_TIME warmup = 10000000, window = static_cast<REFERENCE_TIME>(seconds * 1e7);
    pacer.WaitForNextSlot();
    pacer.BeginFrame();
    pacer.FinishFrame();
    const REFERENCE_TIME origin = clock.last.load();
    std::vector<double> offsets, exact;
    std::vector<LONGLONG> slots;
    for (;;) {
        pacer.WaitForNextSlot();
        const REFERENCE_TIME woke = PerformanceCounterNow();
        const FrameSlot slot = pacer.BeginFrame();
        pacer.FinishFrame();
        if (woke - origin < warmup) continue;
        if (woke - origin > warmup + window) break;
        const double late = static_cast<double>(woke - origin - slot.start) / 10000.0;
        slots.push_back(slot.index);
        offsets.push_back(static_cast<double>(woke - slot.start) / 10000.0);
        exact.push_back(late);
    }
    pacer.StopTimer();
    f = FromOffsets(offsets, slots, static_cast<double>(frameTime) / 10000.0,
                    static_cast<double>(window) / 10000.0);
    AddExact(exact, &f);
    return f;
}

std::vector<LatenessRow> RunTickLateness(GraphBench& bench, const std::vector<int>& rates,
                                         int width, int height, double seconds,
                                         const ProcessCounters& counters) {
    std::vector<LatenessRow> rows;
    for (int fps : rates) {
        const REFERENCE_TIME frameTime = 10000000 / fps;
        LatenessRow base;
        base.source = "timeSetEvent";
        base.fps = fps;
        // The nearest whole millisecond: all that timeSetEvent can tick.
        base.f = MeasureTimerBaseline(static_cast<UINT>((frameTime + 5000) / 10000), seconds);
        rows.push_back(base);
        LatenessRow alone;
        alone.source = "pacer alone";
        alone.fps = fps;
        alone.f = MeasurePacerAlone(frameTime, seconds);
        rows.push_back(alone);
        for (int device = 0; device < 2; ++device) {
            GraphCase c;
            c.width = width;
            c.height = height;
            c.fps = fps;
            c.rgb32 = true;
            c.seconds = seconds;
            const GraphResult r = device ? bench.RunDevice(c, counters) : bench.Run(c, counters);
            LatenessRow row;
            row.source = device ? "device" : "filter";
            row.fps = fps;
            row.width = width;
            row.height = height;
            if (!r.ran) {
                row.f.error = r.error;
            } else {
                row.f = LatenessOfArrivals(r.arrivals, frameTime / 10000.0, frameTime,
                                           r.windowStartMs, r.windowEndMs);
            }
            rows.push_back(row);
        }
    }
    return rows;
}

std::string RenderTickLateness(const std::vector<LatenessRow>& rows) {
    std::string out;
    auto line = [&](const std::string& s) { out += s + "\n"; };
    line("### Tick lateness against the schedule (no reference clock)");
    line("");
    line(
        "Lateness of a delivery = when it reached the grabber's callback (or, for "
        "timeSetEvent, when the woken thread ran) minus the due time of its slot. The slot "
        "is read from the sample's start stamp (the tick count for timeSetEvent), so a "
        "skipped slot is not lateness: it shows as delivered/slots below 100 %. Due times "
        "are an exact grid of the frame time (the timer's whole-millisecond period) placed "
        "at the most punctual delivery of the window, so each figure is lateness beyond "
        "that one's. Filter and device include their grab (RGB32, the size below, unscaled) "
        "and the delivery. The window starts 1 s after Run.");
    line("");
    line(
        "| source | size | fps | grid ms | deliveries | delivered / slots | rate fps | "
        "median ms | p95 ms | p99 ms | max ms |");
    line("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|");
    for (const LatenessRow& r : rows) {
        const std::string size =
            r.width ? std::to_string(r.width) + "x" + std::to_string(r.height) : std::string("-");
        if (!r.f.ran) {
            line("| " + r.source + " | " + size + " | " + std::to_string(r.fps) +
                 " | not run: " + r.f.error + " | | | | | | |");
            continue;
        }
        line("| " + r.source + " | " + size + " | " + std::to_string(r.fps) + " | " +
             Fmt("%.3f", r.f.gridMs) + " | " + std::to_string(r.f.deliveries) + " | " +
             Fmt("%.2f %%", r.f.slots > 0 ? 100.0 * r.f.deliveries / r.f.slots : 0) + " | " +
             Fmt("%.2f", r.f.rate) + " | " + Fmt("%.2f", r.f.median) + " | " +
             Fmt("%.2f", r.f.p95) + " | " + Fmt("%.2f", r.f.p99) + " | " + Fmt("%.2f", r.f.max) +
             " |");
    }
    line("");
    line(
        "The same against the true due times, where they are known: timeSetEvent's tick k "
        "is due k periods after the call that set it; the pacer alone's slot k k frame "
        "times after its first frame was done (its own origin). These can be negative "
        "only by clock granularity.");
    line("");
    line("| source | fps | grid ms | median ms | p95 ms | p99 ms | max ms | min ms |");
    line("|---|---:|---:|---:|---:|---:|---:|---:|");
    for (const LatenessRow& r : rows) {
        if (!r.f.ran || !r.f.hasExact) continue;
        line("| " + r.source + " | " + std::to_string(r.fps) + " | " + Fmt("%.3f", r.f.gridMs) +
             " | " + Fmt("%.2f", r.f.exactMedian) + " | " + Fmt("%.2f", r.f.exactP95) + " | " +
             Fmt("%.2f", r.f.exactP99) + " | " + Fmt("%.2f", r.f.exactMax) + " | " +
             Fmt("%.2f", r.f.exactMin) + " |");
    }
    line("");
    return out;
}
