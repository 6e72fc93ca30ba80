// A host that calls the filter from its log callback: every graph transition still
// returns, and the messages reach the host in the order the module logged them.
#include <gtest/gtest.h>

#include <windows.h>
#include <dshow.h>

#include <cwchar>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture_module_fixture.h"
#include "common/com_apartment.h"
#include "common/unique_resource.h"
#include "filter/capture_texts.h"
#include "media_type_fuzzer.h"
#include "recording_host.h"

namespace {

constexpr LONG kWidth = 64, kHeight = 48;
constexpr REFERENCE_TIME kFrameTime = 400000;  // 25 frames per second
// A transition that has not returned by then is taken for a deadlock.
constexpr DWORD kBoundMs = 10000;
// The callback acts at most this often, so that a message it causes does not
// start an endless stream of callbacks.
constexpr ULONGLONG kActionGapMs = 20;

// One host for the process: the module keeps its reference while it stays loaded.
RecordingHost& Host() {
    static RecordingHost* host = [] {
        auto* h = new RecordingHost;
        h->SetThreshold(QV_LOG_TRACE);
        return h;
    }();
    return *host;
}

// Runs call on a thread of its own and waits for it up to kBoundMs. A call that
// does not return is a deadlock: the test fails and the process ends, since the
// stuck thread would hang it at exit.
void ExpectReturns(const char* what, std::function<HRESULT()> call) {
    struct Work {
        std::function<HRESULT()> call;
        HRESULT result = E_PENDING;
    };
    auto* work = new Work{std::move(call)};
    const UniqueHandle thread(CreateThread(
        nullptr, 0,
        [](void* p) WINAPI -> DWORD {
            ScopedComApartment com;
            auto* w = static_cast<Work*>(p);
            w->result = w->call();
            return 0;
        },
        work, 0, nullptr));
    ASSERT_TRUE(thread) << what << ": no thread";
    const ULONGLONG begin = GetTickCount64();
    if (WaitForSingleObject(thread.get(), kBoundMs) != WAIT_OBJECT_0) {
        ADD_FAILURE() << what << " did not return within " << kBoundMs << " ms";
        std::fflush(stdout);
        TerminateProcess(GetCurrentProcess(), 3);
    }
    EXPECT_TRUE(SUCCEEDED(work->result) || work->result == VFW_E_WRONG_STATE)
        << what << ": " << Hex(work->result);
    EXPECT_LT(GetTickCount64() - begin, kBoundMs) << what;
    delete work;
}

// The callback's action on the filter and its graph.
using Action = void (*)(IQVStatus* status, IAMStreamConfig* config, IMediaControl* control);

void SetStatusAction(IQVStatus* status, IAMStreamConfig*, IMediaControl*) {
    CaptureSettings settings = {};
    settings.sourceRect = RECT{0, 0, kWidth, kHeight};
    settings.destRect = settings.sourceRect;
    status->SetStatus(&settings, 0, QV_STATUS_CAPTURE_SETTINGS);
}

void GetStatusAction(IQVStatus* status, IAMStreamConfig*, IMediaControl*) {
    CaptureSettings settings = {};
    status->GetStatus(&settings, 0, QV_STATUS_CAPTURE_SETTINGS);
}

void SetFormatAction(IQVStatus*, IAMStreamConfig* config, IMediaControl*) {
    auto type = ProperVideoType(MEDIASUBTYPE_RGB24, kWidth, kHeight, kFrameTime);
    config->SetFormat(&type->type);
}

void StopAction(IQVStatus*, IAMStreamConfig*, IMediaControl* control) {
    control->Stop();
}

struct ReentryCase {
    const char* name;
    Action action;
    bool streams;  // frames flow between Run and Stop (not when the callback stops the graph)
};

// The "now" of each per-frame timing line, in the order the host got them.
std::vector<unsigned long> TimingStamps(const std::vector<std::wstring>& texts) {
    std::vector<unsigned long> stamps;
    const std::wstring prefix = capture_text::kTiming;
    for (const std::wstring& text : texts) {
        if (text.compare(0, prefix.size(), prefix) != 0) continue;
        stamps.push_back(std::wcstoul(text.c_str() + prefix.size(), nullptr, 10));
    }
    return stamps;
}

// Waits until the host has had no message for a while: the log is delivered.
void WaitForQuiet(RecordingHost& host) {
    const ULONGLONG end = GetTickCount64() + kBoundMs;
    size_t seen = host.Texts().size();
    ULONGLONG since = GetTickCount64();
    while (GetTickCount64() < end && GetTickCount64() - since < 300) {
        Sleep(20);
        const size_t now = host.Texts().size();
        if (now != seen) {
            seen = now;
            since = GetTickCount64();
        }
    }
}

class ReentrantHost : public CaptureModuleFixture<::testing::TestWithParam<ReentryCase>> {
protected:
    void SetUp() override {
        CaptureModuleFixture::SetUp();
        if (SetUpStopped()) return;
        ASSERT_EQ(S_OK, m_module.SetHost(&Host()));
        ASSERT_EQ(S_OK, m_capture.Configure(MEDIASUBTYPE_RGB24, kWidth, kHeight, kFrameTime));
        ASSERT_EQ(S_OK, m_graph.Build(m_capture.filter.Get()));
        ASSERT_EQ(S_OK, RemoveClock(m_graph.Graph()));
        auto type = ProperVideoType(MEDIASUBTYPE_RGB24, kWidth, kHeight, kFrameTime);
        ASSERT_EQ(S_OK, m_graph.Connect(&type->type));
        WaitForQuiet(Host());
        Host().Clear();
    }
    void TearDown() override {
        Host().SetCallback(nullptr);
        m_graph.Release();
    }

    // From now on every Exchange of the host (threshold query or message) runs the
    // case's action; the callback holds its own references.
    void ArmCallback(Action action) {
        ComPtr<IQVStatus> status = m_capture.status;
        ComPtr<IAMStreamConfig> config = m_capture.config;
        ComPtr<IMediaControl> control = m_graph.Control();
        auto last = std::make_shared<std::atomic<ULONGLONG>>(0);
        Host().SetCallback([=](LONG) {
            const ULONGLONG now = GetTickCount64();
            if (now - last->load() < kActionGapMs) return;
            *last = now;
            action(status.Get(), config.Get(), control.Get());
        });
    }

    GrabberGraph m_graph;
};

TEST_P(ReentrantHost, TransitionsReturnAndMessagesArriveInOrder) {
    const ReentryCase& c = GetParam();
    ArmCallback(c.action);
    IMediaControl* control = m_graph.Control();
    ExpectReturns("Pause", [control] { return control->Pause(); });
    ExpectReturns("Run", [control] { return control->Run(); });
    if (c.streams) {
        EXPECT_TRUE(m_graph.Collector().WaitFor(5, kBoundMs))
            << "frames " << m_graph.Collector().Count();
        EXPECT_TRUE(Host().WaitToSee(capture_text::kTiming, kBoundMs))
            << "no timing line while streaming";
    } else {
        Sleep(500);  // let the callback act while the graph settles
    }
    ExpectReturns("Stop", [control] { return control->Stop(); });
    ExpectReturns("Run again", [control] { return control->Run(); });
    ExpectReturns("Stop again", [control] { return control->Stop(); });
    Host().SetCallback(nullptr);
    WaitForQuiet(Host());

    const std::vector<std::wstring> texts = Host().Texts();
    EXPECT_TRUE(Host().Saw(capture_text::kThreadCreate)) << "the stream started";
    // The streaming thread logs OnThreadCreate's two lines before any frame's line,
    // and its timing lines carry the time they were logged: delivered in order,
    // those times never go back.
    const std::vector<unsigned long> stamps = TimingStamps(texts);
    for (size_t i = 1; i < stamps.size(); ++i) {
        EXPECT_LE(stamps[i - 1], stamps[i]) << "timing line " << i << " arrived out of order";
    }
    auto startsWith = [](const std::wstring& text, const wchar_t* prefix) {
        return text.compare(0, std::wcslen(prefix), prefix) == 0;
    };
    for (size_t i = 0; i < texts.size(); ++i) {
        if (texts[i] != capture_text::kThreadCreate) continue;
        size_t period = i + 1, frame = i + 1;
        while (period < texts.size() &&
               !startsWith(texts[period], capture_text::kThreadCreateFrameTime))
            ++period;
        while (frame < texts.size() && !startsWith(texts[frame], capture_text::kTiming)) ++frame;
        EXPECT_LT(period, texts.size()) << "OnThreadCreate at " << i << " without its period line";
        EXPECT_LE(period, frame) << "a frame's line came before OnThreadCreate's period line";
    }
    EXPECT_EQ(Host().BadExchanges(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReentrantHost,
                         ::testing::Values(ReentryCase{"SetStatus", SetStatusAction, true},
                                           ReentryCase{"GetStatus", GetStatusAction, true},
                                           ReentryCase{"SetFormat", SetFormatAction, true},
                                           ReentryCase{"Stop", StopAction, false}),
                         [](const ::testing::TestParamInfo<ReentryCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
