// ScreenGrabber::GrabFrame timed directly. The buffer is zeroed before each frame,
// as the capture pin does, outside the clock.
#include "grab_cases.h"

#include <cstring>

#if __has_include("grabber/screen_grabber.h")
#include <uuids.h>

#include "grabber/screen_grabber.h"
#define QV_BENCH_HAVE_GRABBER 1
#endif

namespace {

int Width(const RECT& r) { return r.right - r.left; }
int Height(const RECT& r) { return r.bottom - r.top; }

#ifdef QV_BENCH_HAVE_GRABBER
class GrabTask : public FrameTask {
public:
    explicit GrabTask(const GrabCase& c)
        : m_buffer(static_cast<size_t>(GrabOutputWidth(c)) * GrabOutputHeight(c) * GrabBytesPerPixel(c)) {
        m_grabber.reset(new ScreenGrabber(Width(c.source), Height(c.source)));
        m_grabber->SetDrawCursor(c.cursor);
        m_grabber->SetShowClicks(false);
        m_grabber->SetMultiMonitor(c.lockPath);
        m_grabber->SetHold(false);
        m_grabber->SetSourceRect(c.source);
        m_grabber->SetDestRect(RECT{0, 0, GrabOutputWidth(c), GrabOutputHeight(c)});
        m_grabber->SelectDisplay(c.rgb32 ? MEDIASUBTYPE_RGB32 : MEDIASUBTYPE_RGB24);
    }
    void BeforeFrame() override { memset(m_buffer.data(), 0, m_buffer.size()); }
    void Frame() override { m_grabber->GrabFrame(m_buffer.data(), static_cast<int>(m_buffer.size())); }
    const uint8_t* Output() const override { return m_buffer.data(); }
    size_t OutputSize() const override { return m_buffer.size(); }

private:
    std::unique_ptr<ScreenGrabber> m_grabber;
    std::vector<uint8_t> m_buffer;
};
#endif

}  // namespace

int GrabOutputWidth(const GrabCase& c) { return c.halfSize ? Width(c.source) / 2 : Width(c.source); }
int GrabOutputHeight(const GrabCase& c) { return c.halfSize ? Height(c.source) / 2 : Height(c.source); }
int GrabBytesPerPixel(const GrabCase& c) { return c.rgb32 ? 4 : 3; }

std::string GrabCaseName(const GrabCase& c) {
    std::string name = c.rgb32 ? "RGB32" : "RGB24";
    name += c.lockPath ? " lock" : " DC";
    name += c.halfSize ? " half" : " full";
    name += c.cursor ? " cursor" : "";
    return name;
}

std::vector<GrabCase> AllGrabCases(RECT source) {
    std::vector<GrabCase> cases;
    for (int lock = 0; lock < 2; ++lock) {
        for (int rgb32 = 0; rgb32 < 2; ++rgb32) {
            for (int half = 0; half < 2; ++half) {
                for (int cursor = 0; cursor < 2; ++cursor) {
                    GrabCase c;
                    c.source = source;
                    c.lockPath = lock != 0;
                    c.rgb32 = rgb32 != 0;
                    c.halfSize = half != 0;
                    c.cursor = cursor != 0;
                    cases.push_back(c);
                }
            }
        }
    }
    return cases;
}

bool HaveGrabber() {
#ifdef QV_BENCH_HAVE_GRABBER
    return true;
#else
    return false;
#endif
}

std::unique_ptr<FrameTask> MakeGrabTask(const GrabCase& c, std::string* why) {
#ifdef QV_BENCH_HAVE_GRABBER
    (void)why;
    return std::unique_ptr<FrameTask>(new GrabTask(c));
#else
    (void)c;
    *why = "this build has no ScreenGrabber";
    return nullptr;
#endif
}
