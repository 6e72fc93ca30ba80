// The capture pin's log texts, each written once so that tests compare against
// the very strings the pin sends. Nothing here formats or sends a message.
#pragma once

namespace capture_text {

// Object life.
inline constexpr wchar_t kConstructed[] =
    L"CCaptureStream::CCaptureStream -> m_timerID = 0, g_dwFBTimer = 0";
inline constexpr wchar_t kDestroyed[] = L"CCaptureStream::~CCaptureStream";
inline constexpr wchar_t kTimeKillEvent[] = L"timeKillEvent ";

// Frame delivery: "<kTimerSetUp>id<kTimerSetUpPeriod>period<kTimerSetUpEnd>".
inline constexpr wchar_t kTimerSetUp[] =
    L"CCaptureStream::FillBuffer: m_timerID not initialized -> set timerevent ";
inline constexpr wchar_t kTimerSetUpPeriod[] = L" (m_repeatTime = ";
inline constexpr wchar_t kTimerSetUpEnd[] = L")";
inline constexpr wchar_t kFillBufferFailed[] = L"CCaptureStream::FillBuffer: failed";
// "<kTiming>now<kTimingSinceFirst>sinceFirst<kTimingTrigger>sinceLast".
inline constexpr wchar_t kTiming[] = L"CCaptureStream::FillBuffer[";
inline constexpr wchar_t kTimingSinceFirst[] = L"][";
inline constexpr wchar_t kTimingTrigger[] = L"]: trigger output = ";

// Frame period from the format: "<prefix>frameTime<kPeriodFromFrameTime>period".
inline constexpr wchar_t kThreadCreate[] = L"CCaptureStream::OnThreadCreate()";
inline constexpr wchar_t kThreadCreateFrameTime[] =
    L"CCaptureStream::OnThreadCreate: pvi->AvgTimePerFrame = ";
inline constexpr wchar_t kThreadCreateNoFormat[] =
    L"CCaptureStream::OnThreadCreate: !!! no pvi available -> set m_repeatTime = ";
inline constexpr wchar_t kSetMediaTypeFrameTime[] =
    L"CCaptureStream::SetMediaType: pvi->AvgTimePerFrame = ";
inline constexpr wchar_t kPeriodFromFrameTime[] =
    L" -> set m_repeatTime: pvi->AvgTimePerFrame / 10000 = ";

// Quality control.
inline constexpr wchar_t kNotifyNoProportion[] =
    L"CCaptureStream::Notify: q.Proportion <= 0 -> set m_repeatTime = ";
inline constexpr wchar_t kNotifyTooBig[] =
    L"CCaptureStream::Notify: m_repeatTime too big -> set m_repeatTime = ";
inline constexpr wchar_t kNotifyTooSmall[] =
    L"CCaptureStream::Notify: m_repeatTime too small -> set m_repeatTime = ";
inline constexpr wchar_t kNotifyPeriod[] = L"CCaptureStream::Notify: set m_repeatTime = ";
inline constexpr wchar_t kNotifyLate[] =
    L"CCaptureStream::Notify: q.Late > 0 -> set m_sampleTime = ";

}  // namespace capture_text
