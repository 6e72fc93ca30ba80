// The real window calls of a window region, and its title rule.
#include "grabber/window_platform.h"

#include <cstdint>
#include <cwctype>

namespace {

bool RealExists(HWND window) {
    return window && IsWindow(window);
}

bool RealMinimised(HWND window) {
    return IsIconic(window) || !IsWindowVisible(window);
}

bool RealArea(HWND window, bool client, RECT* rect) {
    if (!client) return GetWindowRect(window, rect) != FALSE;
    RECT inner = {};
    if (!GetClientRect(window, &inner)) return false;
    POINT corner = {0, 0};
    if (!ClientToScreen(window, &corner)) return false;
    *rect = {corner.x, corner.y, corner.x + inner.right, corner.y + inner.bottom};
    return true;
}

struct TitleSearch {
    const std::wstring* part;
    HWND found;
};

BOOL CALLBACK MatchTitle(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<TitleSearch*>(context);
    if (!IsWindowVisible(window)) return TRUE;
    wchar_t title[512] = {};
    if (GetWindowTextW(window, title, 512) <= 0) return TRUE;
    if (!TitleHolds(title, *search->part)) return TRUE;
    search->found = window;
    return FALSE;
}

HWND RealFindByTitle(const std::wstring& part) {
    TitleSearch search = {&part, nullptr};
    EnumWindows(MatchTitle, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

ULONGLONG RealNow() {
    return GetTickCount64();
}

DWORD RealDisplayAffinity(HWND window) {
    DWORD affinity = WDA_NONE;
    if (!GetWindowDisplayAffinity(window, &affinity)) return WDA_NONE;
    return affinity;
}

HWND RealTopLevel(HWND window) {
    const HWND root = GetAncestor(window, GA_ROOT);
    return root ? root : window;
}

bool RealPointerOn(HWND window, POINT point) {
    const HWND hit = WindowFromPoint(point);
    return hit && (hit == window || IsChild(window, hit));
}

const WindowPlatform kRealWindowPlatform = {RealExists,      RealMinimised, RealArea,
                                            RealFindByTitle, RealNow,       RealDisplayAffinity,
                                            RealTopLevel,    PrintWindow,   RealPointerOn};

std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

}  // namespace

std::wstring HandleText(HWND window) {
    auto value = static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(window));
    std::wstring digits;
    do {
        digits.insert(digits.begin(), L"0123456789abcdef"[value % 16]);
        value /= 16;
    } while (value);
    return L"0x" + digits;
}

const WindowPlatform& RealWindowPlatform() {
    return kRealWindowPlatform;
}

bool TitleHolds(const std::wstring& title, const std::wstring& part) {
    if (part.empty()) return false;
    return Lower(title).find(Lower(part)) != std::wstring::npos;
}

WindowState ReadWindowState(const WindowPlatform& platform, HWND window, bool client, RECT* area) {
    *area = {};
    if (!window || !platform.exists(window)) return WindowState::kGone;
    if (platform.minimised(window) || !platform.area(window, client, area))
        return WindowState::kMinimised;
    if (area->right <= area->left || area->bottom <= area->top) return WindowState::kMinimised;
    return WindowState::kShown;
}

HWND FindTargetWindow(const WindowPlatform& platform, HWND handle, const std::wstring& title) {
    if (handle) return platform.exists(handle) ? handle : nullptr;
    return title.empty() ? nullptr : platform.findByTitle(title);
}

bool ExcludesCapture(const WindowPlatform& platform, HWND window) {
    if (!window) return false;
    if (platform.displayAffinity(window) != WDA_NONE) return true;
    const HWND top = platform.topLevel(window);
    return top && top != window && platform.displayAffinity(top) != WDA_NONE;
}
