// The window region: the window's state each frame, its affinity before
// anything of it is read, its own picture when covered, a search by title at
// most every kWindowSearchMs while it is missing, and one log line per change
// of state.
#include "grabber/window_region.h"

#include <new>

#include "QVScreenCapture.h"
#include "grabber/window_picture.h"
#include "log/log.h"

namespace {

// Next settles which window is meant, reads its state, logs a change and only then chooses a view:
// the screen area, a fresh picture, the last picture or nothing. The fields carry over from call
// to call, so the order of its steps counts: Report words its line by m_haveLast after that flag
// has been brought up to date, and ShowsPointerAt answers for the view the latest Next returned. A
// returned view points into the region itself, so it must not outlive the region.
const wchar_t* PaintFailure(WindowPaint paint) {
    switch (paint) {
        case WindowPaint::kFailed: return L"PrintWindow failed";
        case WindowPaint::kNothing: return L"it drew nothing";
        case WindowPaint::kBusy: return L"it did not answer";
        default: return L"no thread to draw it on";
    }
}

class WindowRegion : public RegionSource {
public:
    WindowRegion(const WindowTarget& target, const WindowPlatform& platform)
        : m_target(target),
          m_platform(platform),
          m_window(target.handle),
          m_picture(platform.printWindow) {}

    RegionView Next(const DisplayLayout&) override {
        if (!m_window || !m_platform.exists(m_window)) {
            // A target given by handle is not searched for, so once its window is gone this region
            // stays gone, even if Windows gives the same handle value to a new window.
            m_window = nullptr;
            if (!m_target.handle && !m_target.title.empty()) Search();
        }
        State state = State::kGone;
        RECT area = {};
        if (m_window) {
            const WindowState now =
                ReadWindowState(m_platform, m_window, m_target.clientArea, &area);
            state = now == WindowState::kShown       ? State::kShown
                    : now == WindowState::kMinimised ? State::kMinimised
                                                     : State::kGone;
            // Its wish holds before anything of it is read, on every route.
            if (state != State::kGone && ExcludesCapture(m_platform, m_window))
                state = State::kExcluded;
        }
        // A last picture is shown only of the window it is of, while it allows it.
        if (state == State::kGone || state == State::kExcluded) m_haveLast = false;
        Report(state);
        // Cleared before the returns below, so that only a fresh picture, at the very end, sets it
        // again.
        m_lastShown = false;
        if (state == State::kMinimised && m_target.covered && m_haveLast)
            return {true, m_lastArea, RegionFit::Letterbox, &m_last, kMinimisedNote};
        if (state != State::kShown) return {false, {}, RegionFit::Letterbox};
        if (!m_target.covered) return {true, area, RegionFit::Letterbox};

        const WindowPaint paint = m_picture.Paint(m_window, m_target.clientArea,
                                                  area.right - area.left, area.bottom - area.top);
        if (paint != WindowPaint::kPainted) {
            // The older picture goes too: if the window is minimised next, the frames are black
            // rather than a picture from before the failure.
            m_haveLast = false;
            // Logged once in the region's life. The flag is not reset when a later paint succeeds,
            // so a window that fails now and then does not fill the log.
            if (!m_fallbackLogged) {
                m_fallbackLogged = true;
                Log(L"The captured " + Name() + L" gave no picture of its own (" +
                        PaintFailure(paint) + L"): reading it from the screen",
                    QV_LOG_FAILURE);
            }
            return {true, area, RegionFit::Letterbox};
        }
        m_last = m_picture.Image();
        m_lastArea = area;
        m_haveLast = true;
        m_lastShown = true;
        return {true, area, RegionFit::Letterbox, &m_last};
    }

    // False for a view read from the screen and for a minimised window's last picture, as
    // m_lastShown is set only by a fresh one.
    bool ShowsPointerAt(POINT pointer) override {
        return m_lastShown && m_window && m_platform.pointerOn(m_window, pointer);
    }

private:
    enum class State { kUnknown, kShown, kMinimised, kGone, kExcluded };

    void Search() {
        const ULONGLONG now = m_platform.nowMs();
        // m_searched lets the first search run at once, whatever the clock reads. After a search
        // at 1000 ms, a call at 1400 returns here and one at 1500 searches again.
        if (m_searched && now - m_searchedAt < kWindowSearchMs) return;
        m_searched = true;
        m_searchedAt = now;
        m_window = m_platform.findByTitle(m_target.title);
    }

    std::wstring Name() const {
        if (m_target.handle) {
            return L"window " + HandleText(m_target.handle);
        }
        return L"window \"" + m_target.title + L"\"";
    }

    void Report(State state) {
        if (state == m_state) return;
        // A window shown from the start is not logged, since it is not back from anything; any
        // other first state is.
        const bool first = m_state == State::kUnknown;
        m_state = state;
        if (state == State::kShown) {
            if (!first) Log(L"The captured " + Name() + L" is back: capturing it", QV_LOG_FAILURE);
        } else if (state == State::kMinimised) {
            Log(L"The captured " + Name() +
                    (m_target.covered && m_haveLast
                         ? L" is minimised: its last picture, marked, until it is restored"
                         : L" is minimised: black frames until it is restored"),
                QV_LOG_FAILURE);
        } else if (state == State::kExcluded) {
            Log(L"The captured " + Name() + L" asks not to be captured: black frames",
                QV_LOG_FAILURE);
        } else {
            Log(L"The captured " + Name() + L" is not there: black frames until it appears",
                QV_LOG_FAILURE);
        }
    }

    const WindowTarget m_target;
    const WindowPlatform m_platform;
    HWND m_window;
    State m_state = State::kUnknown;
    bool m_searched = false;
    ULONGLONG m_searchedAt = 0;
    WindowPicture m_picture;
    FrameImage m_last = {};  // the picture's image, while m_haveLast
    RECT m_lastArea = {};
    bool m_haveLast = false;
    bool m_lastShown = false;  // the last view was a fresh picture
    bool m_fallbackLogged = false;
};

}  // namespace

std::unique_ptr<RegionSource> MakeWindowRegion(const WindowTarget& target,
                                               const WindowPlatform& platform) {
    // Null when there is no memory for the object, so the caller must test the result.
    return std::unique_ptr<RegionSource>(new (std::nothrow) WindowRegion(target, platform));
}
