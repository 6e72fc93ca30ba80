// The test publisher's grab loop.
#include "screen_ring_writer.h"

#include <uuids.h>

#include <string>

#include "grabber/region_grabber.h"
#include "ring/camera_link.h"
#include "ring/ring_publisher.h"
#include "test_grabbers.h"

// Publishes a live desktop rectangle into the ring from a thread of its own, so that tests have a
// real writer to read from. Start claims the ring, launches the thread and returns once a frame is
// out; Run then grabs and publishes until the stop event is set. The publisher is used without a
// lock, so it is created before the thread starts and released only after the thread has ended.
ScreenRingWriter::ScreenRingWriter(const RECT& source, LONGLONG frameTime)
    : m_source(source),
      m_frameTime(frameTime),
      m_stop(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_firstFrame(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

ScreenRingWriter::~ScreenRingWriter() {
    Stop();
}

HRESULT ScreenRingWriter::Start() {
    std::wstring sid;
    HRESULT hr = CurrentUserSid(&sid);
    if (FAILED(hr)) return hr;
    RingFormat format;
    format.subtype = kRingRgb32;
    format.width = m_source.right - m_source.left;
    format.height = m_source.bottom - m_source.top;
    format.frameTime = m_frameTime;
    const RingPublisherNames names = {RingName(RingScope::kSession, sid),
                                      RingName(RingScope::kGlobal, sid)};
    m_publisher.reset(new RingPublisher(sid, RingTightFormat(format), names));
    hr = m_publisher->Start();
    if (FAILED(hr)) return hr;
    // The event is manual-reset and stays set after a Stop, which would end a restarted thread
    // after one frame.
    ResetEvent(m_stop.get());
    m_thread.reset(CreateThread(nullptr, 0, ThreadProc, this, 0, nullptr));
    if (!m_thread) return E_FAIL;
    HANDLE handles[] = {m_firstFrame.get(), m_thread.get()};
    // Index 0 is the first frame. If the thread ends before publishing, or 10 s pass, the result
    // is E_FAIL, and whatever was started stays until Stop or the destructor.
    return WaitForMultipleObjects(2, handles, FALSE, 10000) == WAIT_OBJECT_0 ? S_OK : E_FAIL;
}

void ScreenRingWriter::Stop() {
    if (m_thread) {
        SetEvent(m_stop.get());
        WaitForSingleObject(m_thread.get(), INFINITE);
        m_thread.reset();
    }
    m_publisher.reset();
}

DWORD WINAPI ScreenRingWriter::ThreadProc(void* self) {
    static_cast<ScreenRingWriter*>(self)->Run();
    return 0;
}

void ScreenRingWriter::Run() {
    const LONG width = m_source.right - m_source.left;
    const LONG height = m_source.bottom - m_source.top;
    RegionGrabber grabber(TestGrabbers(), {MEDIASUBTYPE_RGB32, width, height, false, false, false},
                          MakeFixedRegion(m_source));
    // Frame times are in 100 ns units, so 333333 gives 33 ms. The wait follows the grab, so the
    // real rate is somewhat lower.
    const DWORD periodMs = DWORD(m_frameTime / 10000);
    for (;;) {
        m_publisher->Poll();
        uint8_t* slot = m_publisher->BeginFrame();
        if (!slot) return;
        grabber.GrabFrame(slot, LONG(m_publisher->Layout().frameBytes));
        m_publisher->EndFrame(RingNow());
        ++m_published;
        SetEvent(m_firstFrame.get());
        if (WaitForSingleObject(m_stop.get(), periodMs) == WAIT_OBJECT_0) return;
    }
}
