// The window region: the window's state each frame, a search by title at most
// every kWindowSearchMs while it is missing, and one log line per change of
// state.
#include "grabber/window_region.h"

#include <new>

#include "QVScreenCapture.h"
#include "log/log.h"

namespace {

class WindowRegion : public RegionSource {
public:
    WindowRegion(const WindowTarget& target, const WindowPlatform& platform)
        : m_target(target), m_platform(platform), m_window(target.handle) {}

    RegionView Next(const DisplayLayout&) override {
        if (!m_window || !m_platform.exists(m_window)) {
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
        }
        Report(state);
        if (state != State::kShown) return {false, {}, RegionFit::Letterbox};
        return {true, area, RegionFit::Letterbox};
    }

private:
    enum class State { kUnknown, kShown, kMinimised, kGone };

    void Search() {
        const ULONGLONG now = m_platform.nowMs();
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
        const bool first = m_state == State::kUnknown;
        m_state = state;
        if (state == State::kShown) {
            if (!first) Log(L"The captured " + Name() + L" is back: capturing it", QV_LOG_FAILURE);
        } else if (state == State::kMinimised) {
            Log(L"The captured " + Name() + L" is minimised: black frames until it is restored",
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
};

}  // namespace

std::unique_ptr<RegionSource> MakeWindowRegion(const WindowTarget& target,
                                               const WindowPlatform& platform) {
    return std::unique_ptr<RegionSource>(new (std::nothrow) WindowRegion(target, platform));
}
