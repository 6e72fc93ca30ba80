// The host link and log, and the module's COM entry points as a host sees them.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "QVScreenCapture.h"
#include "baseclasses/class_factory.h"
#include "module/host_link.h"
#include "recording_host.h"
#include "test_paths.h"

namespace {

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
    EXPECT_EQ(first.Texts().size(), 1u);
    EXPECT_EQ(second.TotalCalls(), 0);
}

TEST(HostLink, ObjectWithoutModuleHostIsNotAttached) {
    RecordingHost plain, proper;
    plain.SetProvidesModuleHost(false);
    HostLink link;
    EXPECT_EQ(link.Attach(&plain), E_NOINTERFACE);
    EXPECT_EQ(link.Get(), nullptr);
    EXPECT_EQ(plain.TotalCalls(), 0);
    EXPECT_EQ(plain.RefCount(), 1);
    EXPECT_EQ(link.Attach(&proper), S_OK);
    EXPECT_EQ(proper.Registrations().size(), 1u);
}

TEST(HostLink, FailedRegistrationKeepsTheHostAttached) {
    RecordingHost host;
    host.SetRegisterResult(E_ACCESSDENIED);
    HostLink link;
    EXPECT_EQ(link.Attach(&host), E_ACCESSDENIED);
    EXPECT_EQ(link.Get(), static_cast<IModuleHost*>(&host));
    EXPECT_EQ(link.Attach(&host), S_OK);
    EXPECT_EQ(host.Registrations().size(), 1u) << "no second registration";
    link.Send(L"still heard", 5);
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
    HostLink link;
    ASSERT_EQ(link.Attach(&host), S_OK);
    EXPECT_EQ(link.IsLevelEnabled(c.level), c.delivered);
    link.Send(L"message", c.level);
    EXPECT_EQ(host.Texts().size(), c.delivered ? 1u : 0u);
    EXPECT_EQ(host.ThresholdQueries(), 2) << "asked afresh for every test and message";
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
    [](const ::testing::TestParamInfo<ThresholdCase>& info) { return std::string(info.param.name); });

TEST(HostLink, FailingQueryIsAskedAgainForEveryMessage) {
    RecordingHost host;
    host.SetThresholdReply(Reply::Fail);
    HostLink link;
    ASSERT_EQ(link.Attach(&host), S_OK);
    for (int i = 0; i < 3; ++i) link.Send(L"dropped", 5);
    EXPECT_EQ(host.ThresholdQueries(), 3);
    EXPECT_TRUE(host.Texts().empty());
    host.SetThreshold(1);
    link.Send(L"heard", 1);
    EXPECT_EQ(host.Texts().size(), 1u);
}

TEST(HostLink, MessageSizeIsItsLengthInCharacters) {
    RecordingHost host;
    HostLink link;
    ASSERT_EQ(link.Attach(&host), S_OK);
    const std::wstring text(80, L'x');
    link.Send(text, 5);
    link.Send(L"", 5);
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
    HANDLE threads[4];
    struct Ctx {
        HostLink* link;
        RecordingHost* host;
        int which;
    } ctx[4];
    for (int i = 0; i < 4; ++i) {
        ctx[i] = {&link, &host, i};
        threads[i] = CreateThread(
            nullptr, 0,
            [](void* p) -> DWORD {
                Ctx* c = static_cast<Ctx*>(p);
                for (int n = 0; n < 2000; ++n) {
                    if (c->which == 0 && n == 500) c->link->Attach(c->host);
                    c->link->Send(L"x", 5);
                }
                return 0;
            },
            &ctx[i], 0, nullptr);
    }
    WaitForMultipleObjects(4, threads, TRUE, INFINITE);
    for (HANDLE t : threads) CloseHandle(t);
    EXPECT_EQ(host.Registrations().size(), 1u);
    EXPECT_GT(host.Texts().size(), 0u);
    EXPECT_EQ(host.BadExchanges(), 0);
}

// The built module, loaded the way a host loads it.
class LoadedModule : public ::testing::Test {
protected:
    void SetUp() override {
        m_module = LoadLibraryW(ModulePath().c_str());
        ASSERT_NE(m_module, nullptr) << "LoadLibraryW failed: " << GetLastError();
    }
    void TearDown() override {
        if (m_module) FreeLibrary(m_module);
    }
    template <typename T>
    T Resolve(const char* name) {
        return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(m_module, name)));
    }
    HMODULE m_module = nullptr;
};

TEST_F(LoadedModule, ExportsTheEntryPointsByName) {
    for (const char* name : {"DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer",
                             "DllUnregisterServer", "QVSetHost"}) {
        EXPECT_NE(GetProcAddress(m_module, name), nullptr) << name;
    }
}

TEST_F(LoadedModule, HostIsAttachedOnceAndReleasedAtUnload) {
    auto setHost = Resolve<PFN_QVSetHost>("QVSetHost");
    ASSERT_NE(setHost, nullptr);
    EXPECT_EQ(setHost(nullptr, 0), E_POINTER);
    EXPECT_EQ(setHost(nullptr, 12345), E_POINTER);
    RecordingHost host, other;
    EXPECT_EQ(setHost(&host, 0), S_OK);
    ASSERT_EQ(host.Registrations().size(), 1u);
    EXPECT_EQ(host.Registrations()[0].name, L"Screen Capture Module");
    EXPECT_EQ(setHost(&other, 0), S_OK);
    EXPECT_EQ(other.TotalCalls(), 0);
    EXPECT_EQ(host.RefCount(), 2);
    FreeLibrary(m_module);
    m_module = nullptr;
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
    IClassFactory* factory = nullptr;
    ASSERT_EQ(getClassObject(CLSID_QVScreenCapture, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
              S_OK);
    EXPECT_EQ(canUnload(), S_FALSE) << "a live factory keeps the module";
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory->Release();
    EXPECT_EQ(canUnload(), S_FALSE) << "a server lock keeps the module";
    ASSERT_EQ(getClassObject(CLSID_QVScreenCapture, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
              S_OK);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    factory->Release();
    EXPECT_EQ(canUnload(), S_OK);
}

}  // namespace
