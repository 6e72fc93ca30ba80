// qvdevice's own windows left out of desktop captures: every top-level window its
// thread activates while the exclusion lives is asked once, with the value that
// leaves it out (the setter staged: Wine keeps no display affinity); child
// windows and windows after it are not.
#include <gtest/gtest.h>

#include <windows.h>

#include <utility>
#include <vector>

#include "capture_exclusion.h"

namespace {

std::vector<std::pair<HWND, DWORD>> g_asked;
BOOL g_answer = TRUE;

BOOL WINAPI StagedSet(HWND window, DWORD affinity) {
    g_asked.push_back({window, affinity});
    return g_answer;
}

HWND TopLevel(const wchar_t* title) {
    HWND window = CreateWindowExW(0, L"STATIC", title, WS_POPUP | WS_CAPTION, 40, 40, 200, 100,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ShowWindow(window, SW_SHOW);  // shown and activated, as a dialog frame is
    return window;
}

TEST(CaptureExclusion, EachTopLevelWindowActivatedWhileItLivesIsAskedOnce) {
    g_asked.clear();
    g_answer = TRUE;
    HWND first = nullptr, second = nullptr, child = nullptr;
    {
        CaptureExclusion exclusion(StagedSet);
        first = TopLevel(L"first");
        ASSERT_NE(nullptr, first);
        child = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, first,
                                nullptr, GetModuleHandleW(nullptr), nullptr);
        second = TopLevel(L"second");
        SetActiveWindow(first);  // activated again: not asked again
        EXPECT_EQ(2u, exclusion.Asked());
        EXPECT_EQ(0u, exclusion.Refused());
    }
    ASSERT_EQ(2u, g_asked.size());
    EXPECT_EQ(first, g_asked[0].first);
    EXPECT_EQ(second, g_asked[1].first);
    for (const auto& asked : g_asked) EXPECT_EQ(DWORD{WDA_EXCLUDEFROMCAPTURE}, asked.second);
    HWND after = TopLevel(L"after");
    EXPECT_EQ(2u, g_asked.size()) << "a window after the exclusion was asked";
    for (HWND w : {after, child, second, first}) DestroyWindow(w);
}

TEST(CaptureExclusion, ARefusalIsCountedNotFatal) {
    g_asked.clear();
    g_answer = FALSE;
    CaptureExclusion exclusion(StagedSet);
    HWND window = TopLevel(L"refused");
    EXPECT_EQ(1u, exclusion.Asked());
    EXPECT_EQ(1u, exclusion.Refused());
    DestroyWindow(window);
}

}  // namespace
