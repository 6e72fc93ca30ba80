// The grab in physical pixels: the thread made per-monitor aware for the grab
// and put back after it, through a staged awareness call and the real one.
#include <gtest/gtest.h>

#include <windows.h>
#include <dshow.h>

#include <cstdint>
#include <vector>

#include "grabber/dpi_awareness.h"
#include "grabber/screen_grabber.h"
#include "test_grabbers.h"

namespace {

// Checks that a grab changes the thread's DPI awareness for its own duration and then restores it.
// The staged test gives the grabber a DpiPlatform whose resolver returns FakeSet, which logs the
// requested contexts in g_fake, so their order can be compared with a list. The second test takes
// the real call, opens a ScopedPhysicalPixels by hand and asks Windows what the thread has become.
// g_fake is shared by the cases, so each one resets it before its grab.
const intptr_t kV2 = -4, kV1 = -3, kUnaware = -1;

struct FakeDpi {
    std::vector<intptr_t> calls;
    intptr_t current = kUnaware;
    bool refuseV2 = false;
};
FakeDpi g_fake;

// Answers as the Windows call does: the previous context on success, null on refusal with the
// current one unchanged. A refused request is still logged, which is how the fallback becomes
// visible.
DPI_AWARENESS_CONTEXT WINAPI FakeSet(DPI_AWARENESS_CONTEXT context) {
    const intptr_t value = reinterpret_cast<intptr_t>(context);
    g_fake.calls.push_back(value);
    if (value == kV2 && g_fake.refuseV2) return nullptr;
    const intptr_t previous = g_fake.current;
    g_fake.current = value;
    return reinterpret_cast<DPI_AWARENESS_CONTEXT>(previous);
}
DpiPlatform::SetThreadContextFn ResolveFake() {
    return FakeSet;
}
DpiPlatform::SetThreadContextFn ResolveNothing() {
    return nullptr;
}
const DpiPlatform kFake = {ResolveFake, nullptr};
const DpiPlatform kMissing = {ResolveNothing, nullptr};

TEST(GrabberDpi, EveryGrabRunsPerMonitorAwareAndPutsTheThreadBack) {
    struct Case {
        const char* what;
        const DpiPlatform* platform;
        bool refuseV2;
        // With v2 refused the list is -4, -3, -1: the failed try, the fallback, then the restore
        // to the value FakeSet returned.
        std::vector<intptr_t> calls;  // of one grab
    };
    const Case cases[] = {
        {"per-monitor v2", &kFake, false, {kV2, kUnaware}},
        {"only per-monitor", &kFake, true, {kV2, kV1, kUnaware}},
        {"no awareness call", &kMissing, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GrabberContext context = TestGrabbers();
        context.dpi = c.platform;
        ScreenGrabber grabber(context, 64, 36);
        grabber.SetHold(false);
        grabber.SelectDisplay(MEDIASUBTYPE_RGB32);
        // Reset after SelectDisplay, so that the list holds the calls of this one grab and nothing
        // from the setup.
        g_fake = FakeDpi();
        g_fake.refuseV2 = c.refuseV2;
        std::vector<BYTE> frame(64 * 4 * 36, 0xCD);
        grabber.GrabFrame(frame.data(), static_cast<LONG>(frame.size()));
        EXPECT_EQ(c.calls, g_fake.calls);
        EXPECT_EQ(kUnaware, g_fake.current) << "the thread's own awareness is back";
    }
}

// Wine has the call: inside the scope the thread is per-monitor aware, after
// it the thread is as it was.
TEST(GrabberDpi, TheRealCallMakesTheThreadPerMonitorAware) {
    const DpiPlatform::SetThreadContextFn set = RealDpiPlatform().resolve();
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    using GetContextFn = DPI_AWARENESS_CONTEXT(WINAPI*)();
    using AwarenessFn = int(WINAPI*)(DPI_AWARENESS_CONTEXT);
    using EqualFn = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT, DPI_AWARENESS_CONTEXT);
    const auto lookup = [&](const char* name) {
        return reinterpret_cast<void*>(GetProcAddress(user32, name));
    };
    const auto GetThreadDpiAwarenessContext =
        reinterpret_cast<GetContextFn>(lookup("GetThreadDpiAwarenessContext"));
    const auto GetAwarenessFromDpiAwarenessContext =
        reinterpret_cast<AwarenessFn>(lookup("GetAwarenessFromDpiAwarenessContext"));
    const auto AreDpiAwarenessContextsEqual =
        reinterpret_cast<EqualFn>(lookup("AreDpiAwarenessContextsEqual"));
    if (!set || !GetThreadDpiAwarenessContext || !GetAwarenessFromDpiAwarenessContext ||
        !AreDpiAwarenessContextsEqual)
        GTEST_SKIP() << "this system has no thread DPI awareness";
    const int kPerMonitorAware = 2;  // DPI_AWARENESS_PER_MONITOR_AWARE
    const DPI_AWARENESS_CONTEXT before = GetThreadDpiAwarenessContext();
    {
        const ScopedPhysicalPixels physical(set);
        EXPECT_TRUE(physical.Active());
        EXPECT_EQ(kPerMonitorAware,
                  GetAwarenessFromDpiAwarenessContext(GetThreadDpiAwarenessContext()));
    }
    // Compared through the API because two context handles can differ in value and still mean the
    // same awareness.
    EXPECT_TRUE(AreDpiAwarenessContextsEqual(before, GetThreadDpiAwarenessContext()));
}

}  // namespace
