// Quality control on the capture pin: a downstream quality message scales the
// frame period and moves the sample time. Takes no lock, so a message never waits
// for a frame; the two values are atomics that FillBuffer reads once per frame.
#include "filter/capture_stream.h"

#include <climits>
#include <cstdint>
#include <sstream>

#include "filter/capture_texts.h"
#include "module/host_link.h"

namespace {
constexpr LONG kMinPeriodMs = 10;
constexpr LONG kMaxPeriodMs = 1000;
constexpr LONG kFullRate = 1000;   // a proportion of 1000: the receiver keeps up
// Far beyond any real stream (about 14 600 years), far below the wrap.
constexpr REFERENCE_TIME kMaxSampleTime = LLONG_MAX / 2;

enum class PeriodBound { None, TooBig, TooSmall };

// The period scaled by 1000 / proportion (proportion > 0), in 64 bits so that no
// period overflows, then bounded.
LONG ScaledPeriod(LONG period, LONG proportion, PeriodBound* bound) {
    const LONGLONG scaled = static_cast<LONGLONG>(period) * kFullRate / proportion;
    *bound = PeriodBound::None;
    if (scaled > kMaxPeriodMs) {
        *bound = PeriodBound::TooBig;
        return kMaxPeriodMs;
    }
    if (scaled < kMinPeriodMs) {
        *bound = PeriodBound::TooSmall;
        return kMinPeriodMs;
    }
    return static_cast<LONG>(scaled);
}

void LogValue(const wchar_t* text, LONGLONG value, DWORD level) {
    std::wostringstream line;
    line << text << value;
    Log(line.str(), level);
}
}  // namespace

STDMETHODIMP CCaptureStream::Notify(IBaseFilter*, Quality q) {
    if (q.Proportion <= 0) {
        m_repeatTime = kMaxPeriodMs;
        LogValue(capture_text::kNotifyNoProportion, kMaxPeriodMs, QV_LOG_PERIOD_BOUND);
    } else {
        PeriodBound bound = PeriodBound::None;
        LONG period = m_repeatTime.load();
        LONG next;
        do {
            next = ScaledPeriod(period, q.Proportion, &bound);
        } while (!m_repeatTime.compare_exchange_weak(period, next));
        switch (bound) {
        case PeriodBound::TooBig:
            LogValue(capture_text::kNotifyTooBig, next, QV_LOG_PERIOD_BOUND);
            break;
        case PeriodBound::TooSmall:
            LogValue(capture_text::kNotifyTooSmall, next, QV_LOG_PERIOD_BOUND);
            break;
        case PeriodBound::None:
            LogValue(capture_text::kNotifyPeriod, next, QV_LOG_TRACE);
            break;
        }
    }

    if (q.Late > 0) {
        // Saturated, not wrapped: a wild lateness from downstream must not turn the
        // stamps back. The bound leaves FillBuffer's own additions room to grow.
        REFERENCE_TIME before = m_sampleTime.load();
        REFERENCE_TIME after;
        do {
            // Never below where FillBuffer has already taken the time.
            after = before > kMaxSampleTime - q.Late ? (before > kMaxSampleTime ? before : kMaxSampleTime)
                                                     : before + q.Late;
        } while (!m_sampleTime.compare_exchange_weak(before, after));
        LogValue(capture_text::kNotifyLate, after, QV_LOG_TIME_MOVED);
    }
    return S_OK;
}
