// DisplayWatch: the layout read through the platform, a serial that grows with
// every change, and the optional listening window.
#include "monitor/display_watch.h"

#include <cstdint>

namespace {

BOOL CALLBACK AddLayoutMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM context) {
    auto* layout = reinterpret_cast<DisplayLayout*>(context);
    MONITORINFO info = {};
    info.cbSize = sizeof(info);
    if (!GetMonitorInfoW(monitor, &info)) return TRUE;
    layout->monitors.push_back(
        {monitor, info.rcMonitor, (info.dwFlags & MONITORINFOF_PRIMARY) != 0});
    return TRUE;
}

bool RealReadLayout(DisplayLayout* layout) {
    // The desktop as the union of the monitors: under Wine every display call is
    // one round trip of 30-100 us, so the four GetSystemMetrics of the virtual
    // screen cost more than the enumeration they would save.
    DisplayLayout read;
    if (!EnumDisplayMonitors(nullptr, nullptr, AddLayoutMonitor, reinterpret_cast<LPARAM>(&read)))
        return false;
    if (read.monitors.empty()) return false;
    read.desktop = read.monitors.front().rect;
    for (const LayoutMonitor& m : read.monitors) UnionRect(&read.desktop, &read.desktop, &m.rect);
    *layout = std::move(read);
    return true;
}

BOOL CALLBACK AddSignatureMonitor(HMONITOR monitor, HDC, LPRECT rect, LPARAM context) {
    if (rect) reinterpret_cast<DisplaySignature*>(context)->Add(monitor, *rect);
    return TRUE;
}

bool RealReadSignature(DisplaySignature* signature) {
    // One enumeration, the rectangles it passes and no GetMonitorInfo: a single
    // round trip under Wine, 30-100 us against a grab of 2 ms and more.
    DisplaySignature read;
    if (!EnumDisplayMonitors(nullptr, nullptr, AddSignatureMonitor,
                             reinterpret_cast<LPARAM>(&read)) ||
        read.monitors == 0)
        return false;
    *signature = read;
    return true;
}

ULONGLONG RealNowMs() {
    return GetTickCount64();
}

const DisplayPlatform kRealDisplayPlatform = {RealReadLayout, RealReadSignature, RealNowMs};

// FNV-1a, 64 bits.
constexpr ULONGLONG kFnvOffset = 14695981039346656037ull;
constexpr ULONGLONG kFnvPrime = 1099511628211ull;

ULONGLONG Fold(ULONGLONG digest, ULONGLONG value) {
    for (int i = 0; i < 8; ++i) {
        digest = (digest ^ (value & 0xFF)) * kFnvPrime;
        value >>= 8;
    }
    return digest;
}

const wchar_t kListenClass[] = L"QVScreenCaptureDisplayWatch";

bool Holds(const RECT& outer, const RECT& inner) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

}  // namespace

const DisplayPlatform& RealDisplayPlatform() {
    return kRealDisplayPlatform;
}

void DisplaySignature::Add(HMONITOR handle, const RECT& rect) {
    if (monitors == 0) digest = kFnvOffset;
    ++monitors;
    digest = Fold(digest, reinterpret_cast<uintptr_t>(handle));
    for (LONG edge : {rect.left, rect.top, rect.right, rect.bottom})
        digest = Fold(digest, static_cast<ULONG>(edge));
}

DisplaySignature SignatureOf(const DisplayLayout& layout) {
    DisplaySignature signature;
    for (const LayoutMonitor& m : layout.monitors) signature.Add(m.handle, m.rect);
    return signature;
}

bool DisplayLayout::operator==(const DisplayLayout& other) const {
    if (!EqualRect(&desktop, &other.desktop) || monitors.size() != other.monitors.size())
        return false;
    for (size_t i = 0; i < monitors.size(); ++i) {
        const LayoutMonitor &a = monitors[i], &b = other.monitors[i];
        if (a.handle != b.handle || !EqualRect(&a.rect, &b.rect) || a.primary != b.primary)
            return false;
    }
    return true;
}

RECT DisplayLayout::PrimaryRect() const {
    for (const LayoutMonitor& m : monitors) {
        if (m.primary) return m.rect;
    }
    return monitors.empty() ? desktop : monitors.front().rect;
}

const LayoutMonitor* DisplayLayout::MonitorHolding(const RECT& rect) const {
    for (const LayoutMonitor& m : monitors) {
        if (Holds(m.rect, rect)) return &m;
    }
    return nullptr;
}

DisplayWatch::DisplayWatch(const DisplayPlatform& platform, ULONGLONG pollMs, bool listen)
    : m_platform(platform), m_pollMs(pollMs), m_listen(listen) {}

DisplayWatch::~DisplayWatch() {
    // Only a watch whose users all left gets here with no thread: a module-owned
    // watch is never destroyed while a filter lives.
    CAutoLock lock(&m_lock);
    StopListening();
}

LONG DisplayWatch::Refresh() {
    CAutoLock lock(&m_lock);
    const ULONGLONG now = m_platform.nowMs();
    const bool signalled = m_signalled.exchange(false);
    DisplaySignature signature;
    const bool haveSignature = m_platform.readSignature(&signature);
    const bool moved = haveSignature && signature != m_signature;
    if (m_haveLayout && !signalled && !moved && now - m_readAt < m_pollMs) return m_serial.load();
    m_readAt = now;
    DisplayLayout read;
    if (!m_platform.readLayout(&read)) return m_serial.load();
    // The signature taken before the read: a change between the two is seen
    // again by the next refresh, which then reads once more.
    if (haveSignature) m_signature = signature;
    if (m_haveLayout && read != m_layout) ++m_serial;
    m_layout = std::move(read);
    m_haveLayout = true;
    return m_serial.load();
}

DisplayLayout DisplayWatch::Layout() {
    CAutoLock lock(&m_lock);
    return m_layout;
}

void DisplayWatch::AddUser() {
    CAutoLock lock(&m_lock);
    if (++m_users == 1 && m_listen) StartListening();
}

void DisplayWatch::RemoveUser() {
    CAutoLock lock(&m_lock);
    if (m_users > 0 && --m_users == 0) StopListening();
}

bool DisplayWatch::Listening() {
    CAutoLock lock(&m_lock);
    return m_thread != nullptr;
}

bool DisplayWatch::StartListening() {
    if (m_thread) return true;
    DWORD id = 0;
    m_thread = CreateThread(nullptr, 0, ListenThread, this, 0, &id);
    m_threadId = m_thread ? id : 0;
    return m_thread != nullptr;
}

void DisplayWatch::StopListening() {
    if (!m_thread) return;
    // The thread may not have made its queue yet: ask until it takes the message.
    while (!PostThreadMessageW(m_threadId, WM_QUIT, 0, 0)) {
        if (WaitForSingleObject(m_thread, 5) == WAIT_OBJECT_0) break;
    }
    WaitForSingleObject(m_thread, INFINITE);
    CloseHandle(m_thread);
    m_thread = nullptr;
    m_threadId = 0;
}

LRESULT CALLBACK DisplayWatch::ListenProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    } else if (message == WM_DISPLAYCHANGE || message == WM_DPICHANGED) {
        auto* self = reinterpret_cast<DisplayWatch*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self) self->Signal();
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

DWORD WINAPI DisplayWatch::ListenThread(void* context) {
    auto* self = static_cast<DisplayWatch*>(context);
    HMODULE module = nullptr;
    GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&ListenProc), &module);
    MSG message;
    // The queue first, so that the stop message cannot be lost.
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = ListenProc;
    windowClass.hInstance = module;
    windowClass.lpszClassName = kListenClass;
    RegisterClassW(&windowClass);  // fails harmlessly when another watch registered it
    // A hidden top-level window: display-change broadcasts reach it, as they do
    // not reach message-only windows.
    HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, kListenClass, L"", WS_POPUP, 0, 0, 0, 0,
                                  nullptr, nullptr, module, self);
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    if (window) DestroyWindow(window);
    // A class a DLL registers outlives the DLL: a later load at another address
    // must not find it pointing at this one's code.
    UnregisterClassW(kListenClass, module);
    return 0;
}
