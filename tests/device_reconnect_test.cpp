// SetFormat on the capture device's connected pin against other threads: one
// that runs, pauses and stops the graph, and others calling SetFormat at the
// same time. Every call answers S_OK or VFW_E_WRONG_STATE, and afterwards the pin
// is connected with the format a successful call set, which a run delivers.
#include <gtest/gtest.h>

#include <windows.h>
#include <dshow.h>

#include <atomic>
#include <string>
#include <vector>

#include "capture_module.h"
#include "common/com_apartment.h"
#include "common/scoped_media_type.h"
#include "device_helpers.h"
#include "graph_helpers.h"
#include "test_sink.h"
#include "thread_group.h"

namespace {

struct Format {
    GUID subtype;
    LONG width, height;
};

bool operator==(const Format& a, const Format& b) {
    return IsEqualGUID(a.subtype, b.subtype) && a.width == b.width && a.height == b.height;
}

std::string Describe(const Format& f) {
    return std::string(IsEqualGUID(f.subtype, MEDIASUBTYPE_RGB24) ? "RGB24 " : "RGB32 ") +
           std::to_string(f.width) + "x" + std::to_string(f.height);
}

constexpr REFERENCE_TIME kFrameTime = 333333;
const Format kInitial = {MEDIASUBTYPE_RGB32, 256, 144};

// The formats thread `which` sets in turn: its own sizes, so the format left at
// the end tells which call set it.
Format FormatOf(int which, int n) {
    const LONG width = 160 + 32 * which + (n % 2) * 8;
    return {n % 3 == 0 ? MEDIASUBTYPE_RGB24 : MEDIASUBTYPE_RGB32, width, width * 9 / 16};
}

struct Storm {
    IAMStreamConfig* config = nullptr;
    IMediaControl* control = nullptr;
    DWORD endTick = 0;
    std::atomic<bool> settersDone{false};
};

struct Setter {
    Storm* storm = nullptr;
    int which = 0;
    int calls = 0, applied = 0, refused = 0;
    bool hasLast = false;
    Format last = {};  // the format of this thread's last successful call
    std::vector<std::string> unexpected;
};

DWORD WINAPI SetterThread(void* context) {
    auto* s = static_cast<Setter*>(context);
    ScopedComApartment com;
    for (int n = 0; GetTickCount() < s->storm->endTick; ++n) {
        const Format f = FormatOf(s->which, n);
        const HRESULT hr =
            SetDeviceFormat(s->storm->config, f.subtype, f.width, f.height, kFrameTime);
        ++s->calls;
        if (hr == S_OK) {
            ++s->applied;
            s->hasLast = true;
            s->last = f;
        } else if (hr == VFW_E_WRONG_STATE) {
            ++s->refused;
        } else if (s->unexpected.size() < 5) {
            s->unexpected.push_back(Describe(f) + ": " + Hex(hr));
        }
    }
    return 0;
}

struct StateChanger {
    Storm* storm = nullptr;
    int changes = 0;
    std::vector<std::string> failures;
};

DWORD WINAPI StateThread(void* context) {
    auto* s = static_cast<StateChanger*>(context);
    ScopedComApartment com;
    for (int n = 0; !s->storm->settersDone; ++n) {
        const int step = n % 3;
        const HRESULT hr = step == 0   ? s->storm->control->Run()
                           : step == 1 ? s->storm->control->Pause()
                                       : s->storm->control->Stop();
        ++s->changes;
        if (FAILED(hr) && s->failures.size() < 5)
            s->failures.push_back(std::string(step == 0   ? "Run"
                                              : step == 1 ? "Pause"
                                                          : "Stop") +
                                  ": " + Hex(hr));
        Sleep(static_cast<DWORD>(n % 4));
    }
    return 0;
}

struct StormCase {
    const char* name;
    int setters;
    bool stateChanges;
};

class DeviceReconnect : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_module.Loaded());
        m_settings.SetText(L"Region", L"0,0,320,180");
    }

    // One storm on a new device and graph; *outcome tells what it came to.
    void StormRound(const StormCase& c, DWORD stormMs, std::string* outcome);

    ScopedComApartment m_com;
    ScopedDeviceSettings m_settings;
    CaptureModule m_module;
};

void DeviceReconnect::StormRound(const StormCase& c, DWORD stormMs, std::string* outcome) {
    *outcome = "set-up failed";
    DevicePin device;
    ASSERT_EQ(Hex(S_OK), Hex(device.Create(m_module)));
    ASSERT_EQ(Hex(S_OK), Hex(SetDeviceFormat(device.config.Get(), kInitial.subtype, kInitial.width,
                                             kInitial.height, kFrameTime)));
    GrabberGraph graph;
    ASSERT_EQ(Hex(S_OK), Hex(graph.Build(device.filter.Get())));
    ASSERT_EQ(Hex(S_OK), Hex(RemoveClock(graph.Graph())));
    ASSERT_EQ(Hex(S_OK), Hex(graph.Connect()));

    Storm storm;
    storm.config = device.config.Get();
    storm.control = graph.Control();
    storm.endTick = GetTickCount() + stormMs;
    std::vector<Setter> setters(static_cast<size_t>(c.setters));
    StateChanger changer;
    changer.storm = &storm;
    ThreadGroup setterThreads, stateThreads;
    for (size_t i = 0; i < setters.size(); ++i) {
        setters[i].storm = &storm;
        setters[i].which = static_cast<int>(i);
        StartThread(setterThreads, SetterThread, &setters[i]);
    }
    if (c.stateChanges) StartThread(stateThreads, StateThread, &changer);
    // Generous: a deadlock between a state change and a reconnection never ends.
    *outcome = "deadlock";
    ASSERT_EQ(WAIT_OBJECT_0, WaitForAll(setterThreads, stormMs + 30000))
        << "SetFormat calls still running: a deadlock?";
    storm.settersDone = true;
    if (!stateThreads.empty()) {
        ASSERT_EQ(WAIT_OBJECT_0, WaitForAll(stateThreads, 30000))
            << "state changes still running: a deadlock?";
    }
    ASSERT_EQ(Hex(S_OK), Hex(graph.Stop()));

    int calls = 0, applied = 0, refused = 0, other = 0;
    std::vector<Format> lasts;
    for (const Setter& s : setters) {
        calls += s.calls;
        applied += s.applied;
        refused += s.refused;
        other += s.calls - s.applied - s.refused;
        if (s.hasLast) lasts.push_back(s.last);
        for (const std::string& u : s.unexpected) ADD_FAILURE() << "SetFormat " << u;
    }
    for (const std::string& f : changer.failures) ADD_FAILURE() << f;
    *outcome = std::to_string(calls) + " calls: " + std::to_string(applied) + " S_OK, " +
               std::to_string(refused) + " VFW_E_WRONG_STATE, " + std::to_string(other) +
               " other; " + std::to_string(changer.changes) + " state changes; ";
    ASSERT_GT(calls, 0);
    if (lasts.empty()) lasts.push_back(kInitial);

    // Connected, to the same pin, with the type of the format in force.
    ComPtr<IPin> peer;
    const HRESULT connectedTo = device.pin->ConnectedTo(&peer);
    if (connectedTo != S_OK) *outcome += "pin disconnected";
    ASSERT_EQ(Hex(S_OK), Hex(connectedTo)) << "the pin was stranded";
    EXPECT_EQ(peer.Get(), graph.GrabberIn());
    AM_MEDIA_TYPE connection = {};
    ASSERT_EQ(Hex(S_OK), Hex(device.pin->ConnectionMediaType(&connection)));
    ASSERT_GE(connection.cbFormat, sizeof(VIDEOINFOHEADER));
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(connection.pbFormat);
    const Format connected = {connection.subtype, vih->bmiHeader.biWidth, vih->bmiHeader.biHeight};
    FreeMediaTypeContents(connection);
    AM_MEDIA_TYPE* raw = nullptr;
    ASSERT_EQ(Hex(S_OK), Hex(device.config->GetFormat(&raw)));
    ScopedMediaType current(raw);
    const auto* formatHeader = reinterpret_cast<const VIDEOINFOHEADER*>(current->pbFormat);
    const Format reported = {current->subtype, formatHeader->bmiHeader.biWidth,
                             formatHeader->bmiHeader.biHeight};
    EXPECT_TRUE(connected == reported)
        << "connected " << Describe(connected) << ", GetFormat " << Describe(reported);
    bool oneOfTheLast = false;
    std::string expected;
    for (const Format& f : lasts) {
        oneOfTheLast = oneOfTheLast || connected == f;
        expected += " " + Describe(f);
    }
    EXPECT_TRUE(oneOfTheLast) << "connected " << Describe(connected)
                              << ", the last formats set:" << expected;
    *outcome += oneOfTheLast && connected == reported ? "connected with the last format"
                                                      : "connected with another format";

    // The next run delivers it.
    graph.Collector().Clear();
    ASSERT_EQ(Hex(S_OK), Hex(graph.Run()));
    EXPECT_TRUE(graph.Collector().WaitFor(3, 5000)) << "frames: " << graph.Collector().Count();
    graph.Stop();
    const auto samples = graph.Collector().Samples();
    if (samples.empty()) *outcome += ", no frame";
    ASSERT_FALSE(samples.empty()) << "no frame came";
    EXPECT_EQ(static_cast<long long>(samples.back().data.size()),
              FrameBytes(connected.subtype, connected.width, connected.height));
    *outcome += ", delivered";
}

// Storms of SetFormat calls on a connected pin, with and without a thread that
// runs, pauses and stops the graph meanwhile. A state change during a
// reconnection either waits for it or makes it fail with VFW_E_WRONG_STATE; two
// reconnections never interleave. After each storm the pin is connected with the
// format one of the calls set (the single caller's last one), and the next run
// delivers frames of it.
TEST_F(DeviceReconnect, StormsLeaveThePinConnectedWithTheLastFormatSet) {
    const StormCase cases[] = {
        {"one caller, states changing", 1, true},
        {"four callers, states changing", 4, true},
        {"four callers, stopped", 4, false},
    };
    constexpr DWORD kStormMs = 1500;
    constexpr int kRounds = 2;
    for (const StormCase& c : cases) {
        for (int round = 0; round < kRounds; ++round) {
            const std::string name = std::string(c.name) + ", round " + std::to_string(round);
            SCOPED_TRACE(name);
            std::string outcome;
            StormRound(c, kStormMs, &outcome);
            RecordProperty(name, outcome);
        }
    }
}

// Downstream takes the new type when asked (QueryAccept) but refuses it when
// it comes (as one the graph is pausing meanwhile does), and then the type
// before too: SetFormat answers the refusal of that rollback, the error it is
// (VFW_E_WRONG_STATE when downstream had left the stopped state), and the pin,
// unconnected meanwhile, is connected again with the format before once
// downstream takes it, here at the next look at the connection, and delivers it.
// With the rollback taken the answer is the first refusal and nothing changed.
TEST_F(DeviceReconnect, AFailedRollbackIsReportedAndTheConnectionComesBack) {
    struct Case {
        const char* name;
        HRESULT newRefused, rollbackRefused;
        HRESULT expected;
    };
    const Case cases[] = {
        {"rollback taken", VFW_E_TYPE_NOT_ACCEPTED, S_OK, VFW_E_TYPE_NOT_ACCEPTED},
        {"rollback refused, downstream not stopped", VFW_E_NOT_STOPPED, VFW_E_NOT_STOPPED,
         VFW_E_WRONG_STATE},
        {"rollback refused for want of memory", VFW_E_TYPE_NOT_ACCEPTED, E_OUTOFMEMORY,
         E_OUTOFMEMORY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DevicePin device;
        ASSERT_EQ(Hex(S_OK), Hex(device.Create(m_module)));
        ASSERT_EQ(Hex(S_OK), Hex(SetDeviceFormat(device.config.Get(), kInitial.subtype,
                                                 kInitial.width, kInitial.height, kFrameTime)));
        std::atomic<bool> refusing{true};
        TestSinkConfig config;
        // Call 0 is the first connection, 1 the new type, 2 the rollback.
        config.onReceiveConnection = [&](int call) {
            if (!refusing || call == 0) return S_OK;
            return call == 1 ? c.newRefused : c.rollbackRefused;
        };
        CTestSink* sink = CTestSink::Create(config);
        ASSERT_TRUE(sink);
        ComPtr<IBaseFilter> sinkFilter = sink->Filter();
        ComPtr<IGraphBuilder> graph;
        ASSERT_EQ(Hex(S_OK), Hex(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                                  IID_PPV_ARGS(&graph))));
        ComPtr<IMediaControl> control;
        ASSERT_EQ(Hex(S_OK), Hex(graph.As(&control)));
        ASSERT_EQ(Hex(S_OK), Hex(graph->AddFilter(device.filter.Get(), L"Device")));
        ASSERT_EQ(Hex(S_OK), Hex(graph->AddFilter(sinkFilter.Get(), L"Sink")));
        ASSERT_EQ(Hex(S_OK), Hex(RemoveClock(graph.Get())));
        ASSERT_EQ(Hex(S_OK),
                  Hex(graph->ConnectDirect(device.pin.Get(), sink->InputPin(), nullptr)));

        const Format wanted = {MEDIASUBTYPE_RGB24, 320, 180};
        EXPECT_EQ(Hex(c.expected), Hex(SetDeviceFormat(device.config.Get(), wanted.subtype,
                                                       wanted.width, wanted.height, kFrameTime)));
        AM_MEDIA_TYPE* raw = nullptr;
        ASSERT_EQ(Hex(S_OK), Hex(device.config->GetFormat(&raw)));
        ScopedMediaType reported(raw);
        const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(reported->pbFormat);
        const Format format = {reported->subtype, vih->bmiHeader.biWidth, vih->bmiHeader.biHeight};
        EXPECT_TRUE(format == kInitial) << "GetFormat gives " << Describe(format);
        ComPtr<IPin> peer;
        const bool rollbackTaken = c.rollbackRefused == S_OK;
        EXPECT_EQ(Hex(rollbackTaken ? S_OK : VFW_E_NOT_CONNECTED),
                  Hex(device.pin->ConnectedTo(&peer)));

        refusing = false;
        peer.Reset();
        ASSERT_EQ(Hex(S_OK), Hex(device.pin->ConnectedTo(&peer))) << "the pin was stranded";
        EXPECT_EQ(peer.Get(), sink->InputPin());
        AM_MEDIA_TYPE connection = {};
        ASSERT_EQ(Hex(S_OK), Hex(device.pin->ConnectionMediaType(&connection)));
        const auto* header = reinterpret_cast<const VIDEOINFOHEADER*>(connection.pbFormat);
        const Format connected = {connection.subtype, header->bmiHeader.biWidth,
                                  header->bmiHeader.biHeight};
        FreeMediaTypeContents(connection);
        EXPECT_TRUE(connected == kInitial) << "connected with " << Describe(connected);

        ASSERT_TRUE(SUCCEEDED(control->Run()));
        EXPECT_TRUE(sink->Pin()->WaitForSamples(3, 5000))
            << "frames: " << sink->Pin()->SampleCount();
        control->Stop();
        const auto samples = sink->Pin()->Samples();
        ASSERT_FALSE(samples.empty()) << "no frame came";
        EXPECT_EQ(static_cast<long long>(samples.back().length),
                  FrameBytes(kInitial.subtype, kInitial.width, kInitial.height));
        graph->RemoveFilter(sinkFilter.Get());
        graph->RemoveFilter(device.filter.Get());
    }
}

}  // namespace
