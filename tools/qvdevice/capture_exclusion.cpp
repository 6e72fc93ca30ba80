// CaptureExclusion: a CBT hook on the thread; a top-level window is asked once,
// when it is first activated, which a dialog frame is as it is first shown.
#include "capture_exclusion.h"

#include <algorithm>

namespace {

thread_local CaptureExclusion* t_current = nullptr;

}  // namespace

CaptureExclusion::CaptureExclusion(SetAffinityFn set) : m_set(set), m_outer(t_current) {
    t_current = this;
    m_hook = SetWindowsHookExW(WH_CBT, Hook, nullptr, GetCurrentThreadId());
}

CaptureExclusion::~CaptureExclusion() {
    if (m_hook) UnhookWindowsHookEx(m_hook);
    t_current = m_outer;
}

void CaptureExclusion::Ask(HWND window) {
    if (!window || !m_set || GetAncestor(window, GA_ROOT) != window) return;
    if (std::find(m_asked.begin(), m_asked.end(), window) != m_asked.end()) return;
    m_asked.push_back(window);
    if (!m_set(window, WDA_EXCLUDEFROMCAPTURE)) ++m_refused;
}

LRESULT CALLBACK CaptureExclusion::Hook(int code, WPARAM wParam, LPARAM lParam) {
    CaptureExclusion* self = t_current;
    if (self && code == HCBT_ACTIVATE) self->Ask(reinterpret_cast<HWND>(wParam));
    return CallNextHookEx(nullptr, code, wParam, lParam);
}
