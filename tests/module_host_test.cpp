// The host link and log, and the module's COM entry points as a host sees them.
#include <gtest/gtest.h>

#include <windows.h>
#include <wrl/client.h>

#include <atomic>
#include <cwchar>
#include <string>
#include <vector>

#include "QVScreenCapture.h"
#include "baseclasses/class_factory.h"
#include "common/unique_resource.h"
#include "log/host_link.h"
#include "recording_host.h"
#include "test_paths.h"
#include "thread_group.h"

namespace {

// Every delivery a test waits for is done within this, even on a loaded machine.
constexpr DWORD kDeliveryMs = 10000;

TEST(HostLink, NullHostIsRefused) {
    HostLink link;
    EXPECT_EQ(link.Attach(nullptr), E_POINTER);
    EXPECT_EQ(link.Get(), nullptr);
}

TEST(HostLink, AttachRegistersTheModule) {
    RecordingHost host;
    {
        HostLink link;
        ASSERT_EQ(link.Attach(&host), S_OK);
        auto regs = host.Registrations();
        ASSERT_EQ(regs.size(), 1u);
        EXPECT_EQ(regs[0].name, L"Screen Capture Module");
        EXPECT_EQ(regs[0].number, 9);
        EXPECT_TRUE(IsEqualGUID(regs[0].module, CLSID_QVScreenCapture));
        EXPECT_EQ(host.RefCount(), 2) << "the link holds exactly one reference";
    }
    EXPECT_EQ(host.RefCount(), 1) << "the link releases its reference once";
}

TEST(HostLink, SecondHostGetsNoCall) {
    RecordingHost first, second;
    HostLink link;
    ASSERT_EQ(link.Attach(&first), S_OK);
    EXPECT_EQ(link.Attach(&second), S_OK);
    EXPECT_EQ(second.TotalCalls(), 0);
    EXPECT_EQ(second.RefCount(), 1);
    link.Send(L"to the first", 5);
    ASSERT_TRUE(link.Flush(kDeliveryMs));
    EXPECT_EQ(first.Texts().size(), 1u);
    EXPECT_EQ(second.TotalCalls(), 0);
}

struct RefusalCase {
    const char* name;
    RecordingHost::QueryReply reply;
    HRESULT expected;
};

class HostRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(HostRefusal, ObjectWithoutModuleHostIsNotAttached) {
    const RefusalCase& c = GetParam();
    RecordingHost plain, proper;
    plain.SetQueryReply(c.reply);
    HostLink link;
    EXPECT_EQ(link.Attach(&plain), c.expected);
    EXPECT_EQ(link.Get(), nullptr);
    EXPECT_EQ(plain.TotalCalls(), 0);
    EXPECT_EQ(plain.RefCount(), 1);
    EXPECT_EQ(link.Attach(&proper), S_OK) << "a later host is attached";
    EXPECT_EQ(proper.Registrations().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostRefusal,
    ::testing::Values(
        RefusalCase{"NoInterface", RecordingHost::QueryReply::NoInterface, E_NOINTERFACE},
        RefusalCase{"SuccessWithNull", RecordingHost::QueryReply::SucceedWithNull, E_NOINTERFACE}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST(HostLink, FailedRegistrationKeepsTheHostAttached) {
    RecordingHost host;
    host.SetRegisterResult(E_ACCESSDENIED);
    HostLink link;
    EXPECT_EQ(link.Attach(&host), E_ACCESSDENIED);
    EXPECT_EQ(link.Get(), static_cast<IModuleHost*>(&host));
    EXPECT_EQ(link.Attach(&host), S_OK);
    EXPECT_EQ(host.Registrations().size(), 1u) << "no second registration";
    link.Send(L"still heard", 5);
    ASSERT_TRUE(link.Flush(kDeliveryMs));
    EXPECT_EQ(host.Texts().size(), 1u);
}

struct ThresholdCase {
    const char* name;
    RecordingHost::ThresholdReply reply;
    DWORD threshold;
    DWORD level;
    bool delivered;
};

class HostThreshold : public ::testing::TestWithParam<ThresholdCase> {};

TEST_P(HostThreshold, AdmitsLevelsAtOrAboveTheThreshold) {
    const ThresholdCase& c = GetParam();
    RecordingHost host;
    host.SetThreshold(c.threshold);
    host.SetThresholdReply(c.reply);
    HostLink link(INFINITE);  // no refresh within the test: the one query is attach's
    ASSERT_EQ(link.Attach(&host), S_OK);
    EXPECT_EQ(host.ThresholdQueries(), 1) << "asked once, when attaching";
    EXPECT_EQ(link.IsLevelEnabled(c.level), c.delivered);
    link.Send(L"message", c.level);
    ASSERT_TRUE(link.Flush(kDeliveryMs));
    EXPECT_EQ(host.Texts().size(), c.delivered ? 1u : 0u);
    EXPECT_EQ(host.ThresholdQueries(), 1) << "the test and the message use the cached threshold";
    EXPECT_EQ(host.BadExchanges(), 0);
}

using Reply = RecordingHost::ThresholdReply;
INSTANTIATE_TEST_SUITE_P(
    Cases, HostThreshold,
    ::testing::Values(ThresholdCase{"NoWriteLevel5", Reply::SucceedWithoutWriting, 0, 5, true},
                      ThresholdCase{"NoWriteLevel4", Reply::SucceedWithoutWriting, 0, 4, false},
                      ThresholdCase{"NoWriteLevel1", Reply::SucceedWithoutWriting, 0, 1, false},
                      ThresholdCase{"Zero", Reply::Write, 0, 1, true},
                      ThresholdCase{"OneAdmitsTrace", Reply::Write, 1, 1, true},
                      ThresholdCase{"ThreeRefusesTrace", Reply::Write, 3, 1, false},
                      ThresholdCase{"ThreeAdmitsThree", Reply::Write, 3, 3, true},
                      ThresholdCase{"SixRefusesFailures", Reply::Write, 6, 5, false},
                      ThresholdCase{"HugeRefusesAll", Reply::Write, 0xFFFFFFFFu, 5, false},
                      ThresholdCase{"QueryFails", Reply::Fail, 0, 5, false}),
    [](const ::testing::TestParamInfo<ThresholdCase>& info) {
        return std::string(info.param.name);
    });

TEST(HostLink, FailingQueryIsAskedAgainAtEveryRefresh) {
    RecordingHost host;
    host.SetThresholdReply(Reply::Fail);
    HostLink link(0);  // every use finds the cache stale
    ASSERT_EQ(link.Attach(&host), S_OK);
    for (int i = 0; i < 3; ++i) {
        link.Send(L"dropped", 5);
        ASSERT_TRUE(link.Flush(kDeliveryMs));
    }
    EXPECT_GE(host.ThresholdQueries(), 4) << "asked at attach and again for each message";
    EXPECT_TRUE(host.Texts().empty());
    host.SetThreshold(1);
    // The log thread may already be asking again (every use finds the cache stale),
    // so this one text may or may not get through; the next query admits the rest.
    link.Send(L"maybe", 1);
    ASSERT_TRUE(link.Flush(kDeliveryMs));
    link.Send(L"heard", 1);
    ASSERT_TRUE(link.Flush(kDeliveryMs));
    std::vector<std::wstring> texts = host.Texts();
    if (!texts.empty() && texts.front() == L"maybe") texts.erase(texts.begin());
    EXPECT_EQ(texts, std::vector<std::wstring>{L"heard"})
        << "a new threshold applies from the next query";
}

TEST(HostLink, StaleThresholdIsAskedAgainOnTheLogThread) {
    RecordingHost host;
    host.SetThreshold(5);
    HostLink link(50);
    ASSERT_EQ(link.Attach(&host), S_OK);
    host.SetThreshold(1);
    EXPECT_FALSE(link.IsLevelEnabled(1)) << "the cache still holds 5";
    const ULONGLONG end = GetTickCount64() + kDeliveryMs;
    while (!link.IsLevelEnabled(1) && GetTickCount64() < end) Sleep(10);
    EXPECT_TRUE(link.IsLevelEnabled(1)) << "the new threshold arrived within a refresh interval";
    EXPECT_GE(host.ThresholdQueries(), 2);
}

TEST(HostLink, MessageSizeIsItsLengthInCharacters) {
    RecordingHost host;
    HostLink link;
    ASSERT_EQ(link.Attach(&host), S_OK);
    const std::wstring text(80, L'x');
    link.Send(text, 5);
    link.Send(L"", 5);
    ASSERT_TRUE(link.Flush(kDeliveryMs));
    auto messages = host.Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].size, 80);
    EXPECT_EQ(messages[0].text, text) << "nothing added to the text";
    EXPECT_EQ(messages[1].size, 0);
}

TEST(HostLink, NothingIsSentWithoutAHost) {
    HostLink link;
    EXPECT_FALSE(link.IsLevelEnabled(5));
    link.Send(L"into the void", 5);  // must not crash or call anything
    EXPECT_EQ(link.Get(), nullptr);
}

TEST(HostLink, ConcurrentAttachAndLogAreSafe) {
    RecordingHost host;
    HostLink link;
    ThreadGroup threads;
    struct Ctx {
        HostLink* link;
        RecordingHost* host;
        int which;
    } ctx[4];
    for (int i = 0; i < 4; ++i) {
        ctx[i] = {&link, &host, i};
        StartThread(
            threads,
            [](void* p) WINAPI -> DWORD {  // a thread routine is stdcall in 32-bit
                Ctx* c = static_cast<Ctx*>(p);
                for (int n = 0; n < 2000; ++n) {
                    if (c->which == 0 && n == 500) c->link->Attach(c->host);
                    c->link->Send(L"x", 5);
                }
                return 0;
            },
            &ctx[i]);
    }
    ASSERT_EQ(WaitForAll(threads, INFINITE), WAIT_OBJECT_0);
    ASSERT_TRUE(link.Flush(kDeliveryMs));
    EXPECT_EQ(host.Registrations().size(), 1u);
    EXPECT_GT(host.Texts().size(), 0u);
    EXPECT_EQ(host.BadExchanges(), 0);
}

std::wstring Numbered(int thread, int n) {
    return L"t" + std::to_wstring(thread) + L" n" + std::to_wstring(n);
}

TEST(HostLink, MessagesArriveInTheOrderTheyWereLogged) {
    RecordingHost host;
    HostLink link;
    ASSERT_EQ(link.Attach(&host), S_OK);
    std::vector<std::wstring> sent;
    for (int n = 0; n < 1000; ++n) {
        sent.push_back(Numbered(0, n));
        link.Send(sent.back(), 5);
    }
    ASSERT_TRUE(link.Flush(kDeliveryMs));
    EXPECT_EQ(host.Texts(), sent);
    EXPECT_EQ(link.Dropped(), 0u);
}

TEST(HostLink, ConcurrentLoggersKeepTheOrderOfEachThread) {
    constexpr int kThreads = 4, kEach = 500;
    RecordingHost host;
    HostLink link;
    ASSERT_EQ(link.Attach(&host), S_OK);
    struct Ctx {
        HostLink* link;
        int which;
    } ctx[kThreads];
    ThreadGroup threads;
    for (int i = 0; i < kThreads; ++i) {
        ctx[i] = {&link, i};
        StartThread(
            threads,
            [](void* p) WINAPI -> DWORD {
                Ctx* c = static_cast<Ctx*>(p);
                for (int n = 0; n < kEach; ++n) c->link->Send(Numbered(c->which, n), 5);
                return 0;
            },
            &ctx[i]);
    }
    ASSERT_EQ(WaitForAll(threads, kDeliveryMs), WAIT_OBJECT_0);
    ASSERT_TRUE(link.Flush(kDeliveryMs));
    int next[kThreads] = {};
    for (const std::wstring& text : host.Texts()) {
        int thread = -1, n = -1;
        ASSERT_EQ(swscanf(text.c_str(), L"t%d n%d", &thread, &n), 2) << "unexpected text";
        ASSERT_TRUE(thread >= 0 && thread < kThreads);
        EXPECT_EQ(n, next[thread]) << "thread " << thread << " out of order";
        next[thread] = n + 1;
    }
    for (int i = 0; i < kThreads; ++i)
        EXPECT_EQ(next[i], kEach) << "thread " << i << " lost messages";
}

TEST(HostLink, FullQueueDropsTheNewestAndKeepsTheRestInOrder) {
    RecordingHost host;
    HostLink link;
    ASSERT_EQ(link.Attach(&host), S_OK);
    // The host holds its first message until the test has filled the queue.
    const UniqueHandle entered(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const UniqueHandle release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    host.SetCallback([&](LONG kind) {
        if (kind != QV_EXCHANGE_LOG_MESSAGE) return;
        SetEvent(entered.get());
        WaitForSingleObject(release.get(), kDeliveryMs);
    });
    constexpr size_t kExtra = 100;
    link.Send(Numbered(0, 0), 5);
    ASSERT_EQ(WaitForSingleObject(entered.get(), kDeliveryMs), WAIT_OBJECT_0);
    std::vector<std::wstring> kept = {Numbered(0, 0)};
    for (size_t n = 1; n <= HostLink::kQueueLimit + kExtra; ++n) {
        link.Send(Numbered(0, static_cast<int>(n)), 5);
        if (n <= HostLink::kQueueLimit) kept.push_back(Numbered(0, static_cast<int>(n)));
    }
    EXPECT_EQ(link.Dropped(), kExtra) << "Send never waits for the host";
    SetEvent(release.get());
    ASSERT_TRUE(link.Flush(kDeliveryMs));
    host.SetCallback(nullptr);
    EXPECT_EQ(host.Texts(), kept);
}

TEST(HostLink, HostMayLogFromItsCallback) {
    RecordingHost host;
    HostLink link;
    ASSERT_EQ(link.Attach(&host), S_OK);
    std::atomic<int> echoes{0};
    std::atomic<int> flushedInside{-1};
    host.SetCallback([&](LONG kind) {
        if (kind != QV_EXCHANGE_LOG_MESSAGE) return;
        if (flushedInside.load() < 0) flushedInside = link.Flush(kDeliveryMs) ? 1 : 0;
        if (echoes.fetch_add(1) < 3) link.Send(L"echo", 5);
    });
    link.Send(L"first", 5);
    link.Send(L"second", 5);
    ASSERT_TRUE(link.Flush(kDeliveryMs));
    host.SetCallback(nullptr);
    const std::vector<std::wstring> texts = host.Texts();
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts[0], L"first");
    EXPECT_EQ(texts[1], L"second") << "a message from the callback waits its turn";
    EXPECT_EQ(texts[4], L"echo");
    EXPECT_EQ(flushedInside.load(), 0)
        << "Flush from the log thread refuses instead of waiting for itself";
}

// The built module, loaded the way a host loads it.
class LoadedModule : public ::testing::Test {
protected:
    void SetUp() override {
        m_module.reset(LoadLibraryW(ModulePath().c_str()));
        ASSERT_TRUE(m_module) << "LoadLibraryW failed: " << GetLastError();
    }
    template <typename T>
    T Resolve(const char* name) {
        return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(m_module.get(), name)));
    }
    UniqueModule m_module;
};

TEST_F(LoadedModule, ExportsTheEntryPointsByName) {
    for (const char* name : {"DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer",
                             "DllUnregisterServer", "QVSetHost"}) {
        EXPECT_NE(GetProcAddress(m_module.get(), name), nullptr) << name;
    }
}

TEST_F(LoadedModule, HostIsAttachedOnceAndReleasedAtUnload) {
    auto setHost = Resolve<PFN_QVSetHost>("QVSetHost");
    ASSERT_NE(setHost, nullptr);
    EXPECT_EQ(setHost(nullptr, 0), E_POINTER);
    EXPECT_EQ(setHost(nullptr, 12345), E_POINTER);
    RecordingHost emptyHanded;
    emptyHanded.SetQueryReply(RecordingHost::QueryReply::SucceedWithNull);
    EXPECT_EQ(setHost(&emptyHanded, 0), E_NOINTERFACE) << "success without an interface is no host";
    RecordingHost host, other;
    EXPECT_EQ(setHost(&host, 0), S_OK);
    ASSERT_EQ(host.Registrations().size(), 1u);
    EXPECT_EQ(host.Registrations()[0].name, L"Screen Capture Module");
    EXPECT_EQ(setHost(&other, 0), S_OK);
    EXPECT_EQ(other.TotalCalls(), 0);
    EXPECT_EQ(host.RefCount(), 2);
    m_module.reset();
    EXPECT_EQ(host.RefCount(), 1) << "unloading releases the host once";
}

TEST_F(LoadedModule, ClassObjectLookup) {
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    using CanUnloadNow = HRESULT(STDAPICALLTYPE*)();
    auto getClassObject = Resolve<GetClassObject>("DllGetClassObject");
    auto canUnload = Resolve<CanUnloadNow>("DllCanUnloadNow");
    ASSERT_NE(getClassObject, nullptr);
    ASSERT_NE(canUnload, nullptr);

    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(getClassObject(IID_IUnknown, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(getClassObject(CLSID_QVScreenCapture, IID_IQVStatus, &out), E_NOINTERFACE);

    EXPECT_EQ(canUnload(), S_OK);
    Microsoft::WRL::ComPtr<IClassFactory> factory;
    ASSERT_EQ(getClassObject(CLSID_QVScreenCapture, IID_IClassFactory,
                             reinterpret_cast<void**>(factory.GetAddressOf())),
              S_OK);
    EXPECT_EQ(canUnload(), S_FALSE) << "a live factory keeps the module";
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory.Reset();
    EXPECT_EQ(canUnload(), S_FALSE) << "a server lock keeps the module";
    ASSERT_EQ(getClassObject(CLSID_QVScreenCapture, IID_IClassFactory,
                             reinterpret_cast<void**>(factory.GetAddressOf())),
              S_OK);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    factory.Reset();
    EXPECT_EQ(canUnload(), S_OK);
}

}  // namespace
