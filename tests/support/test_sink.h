// A test renderer on the base-class layer: one input pin "In" with IMemInputPin that
// records what arrives. Its switches let it refuse types, keep its own allocator or
// none, and refuse samples, so each path of an output pin can be driven.
#pragma once

#include <windows.h>
#include <wrl/client.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "baseclasses/streams.h"

struct TestSinkConfig {
    bool acceptAll = true;      // false: refuse every type
    std::vector<GUID> offered;  // video subtypes the pin prefers, in order
    LONG offeredWidth = 32, offeredHeight = 24;
    bool ownAllocator = false;           // GetAllocator hands out a MemoryAllocator
    IMemAllocator* allocator = nullptr;  // when set, GetAllocator hands out this one (AddRef'ed)
    bool hasRequirements = false;        // GetAllocatorRequirements answers these
    long cbAlign = 16, cbPrefix = 0;
    int receiveLimit = -1;  // Receive answers S_FALSE from this sample on
    // Run in Receive after a sample was recorded (its index in Samples()), on the
    // caller's thread and outside the pin's lock: it may hold the sample, as a
    // slow consumer does.
    std::function<void(IMediaSample* sample, size_t index)> onReceive;
    // Asked before each ReceiveConnection (with the number of the call, from 0):
    // a failure is the answer, as from a downstream filter that left the stopped
    // state or refuses the type.
    std::function<HRESULT(int call)> onReceiveConnection;
};

class CTestSinkPin;

class CTestSink : public CBaseFilter {
public:
    // No reference is held yet; take one with Filter()->AddRef().
    static CTestSink* Create(const TestSinkConfig& config);
    ~CTestSink() override;

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;

    IBaseFilter* Filter() { return static_cast<IBaseFilter*>(this); }
    IPin* InputPin();
    CTestSinkPin* Pin() { return m_pin; }

private:
    explicit CTestSink(const TestSinkConfig& config);
    CCritSec m_lock;
    CTestSinkPin* m_pin = nullptr;
};

// A sink in the default configuration, held by the returned reference and also
// given as *sink; its GetAllocator hands out allocator when one is given. Null
// both when it cannot be made.
Microsoft::WRL::ComPtr<IBaseFilter> CreateTestSink(CTestSink** sink,
                                                   IMemAllocator* allocator = nullptr);

class CTestSinkPin : public CBasePin, public IMemInputPin {
public:
    struct Received {
        HRESULT timeResult;
        REFERENCE_TIME start, stop;
        long length;
    };

    CTestSinkPin(CTestSink* filter, CCritSec* lock, HRESULT* phr, const TestSinkConfig& config);
    ~CTestSinkPin() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** out) override;

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    HRESULT BreakConnect() override;
    STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* pmt) override;

    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

    // IMemInputPin
    STDMETHODIMP GetAllocator(IMemAllocator** alloc) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator* alloc, BOOL readOnly) override;
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
    STDMETHODIMP Receive(IMediaSample* sample) override;
    STDMETHODIMP ReceiveMultiple(IMediaSample** samples, long count, long* processed) override;
    STDMETHODIMP ReceiveCanBlock() override;

    // Observations.
    std::vector<Received> Samples() const;
    size_t SampleCount() const;
    bool WaitForSamples(size_t count, DWORD timeoutMs) const;
    int EndOfStreams() const { return m_endOfStreams.load(); }
    bool WaitForEndOfStream(DWORD timeoutMs) const;
    int Flushes() const { return m_flushes.load(); }
    int BreakConnects() const { return m_breakConnects.load(); }
    IMemAllocator* OwnAllocator() { return m_ownAllocator.Get(); }   // borrowed
    IMemAllocator* NotifiedAllocator() { return m_notified.Get(); }  // borrowed
    const CMediaType& ConnectionType() const { return m_mt; }

private:
    TestSinkConfig m_config;
    Microsoft::WRL::ComPtr<IMemAllocator> m_ownAllocator;
    Microsoft::WRL::ComPtr<IMemAllocator> m_notified;
    mutable std::mutex m_mutex;
    std::vector<Received> m_samples;
    std::atomic<int> m_endOfStreams{0};
    std::atomic<int> m_flushes{0};
    std::atomic<int> m_breakConnects{0};
    std::atomic<int> m_receiveConnections{0};
};
