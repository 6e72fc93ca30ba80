// The recording test sink and its input pin.
#include "test_sink.h"

#include <cstring>
#include <functional>
#include <new>

namespace {
const CLSID CLSID_TestSink = {
    0x7d2e9b40, 0x61a3, 0x4c8f, {0xb1, 0x5e, 0x2a, 0x90, 0x44, 0xc7, 0x3d, 0x19}};

// The condition is tested before the clock, so a zero timeout still gets one check. The unsigned
// difference stays right when GetTickCount wraps: from 0xFFFFFFF0 to 0x10 it gives 32 ms.
bool PollUntil(DWORD timeoutMs, const std::function<bool()>& done) {
    const DWORD begin = GetTickCount();
    while (!done()) {
        if (GetTickCount() - begin >= timeoutMs) return false;
        Sleep(2);
    }
    return true;
}
}  // namespace

CTestSink::CTestSink(const TestSinkConfig& config)
    : CBaseFilter("Test Sink", nullptr, &m_lock, CLSID_TestSink) {
    HRESULT hr = S_OK;
    m_pin = new (std::nothrow) CTestSinkPin(this, &m_lock, &hr, config);
}

CTestSink::~CTestSink() {
    delete m_pin;
}

// The constructor cannot report a failed pin allocation, so a null m_pin is caught here and the
// filter deleted; callers get a sink with a pin or null.
CTestSink* CTestSink::Create(const TestSinkConfig& config) {
    CTestSink* sink = new (std::nothrow) CTestSink(config);
    if (sink && !sink->m_pin) {
        delete sink;
        return nullptr;
    }
    return sink;
}

Microsoft::WRL::ComPtr<IBaseFilter> CreateTestSink(CTestSink** sink, IMemAllocator* allocator) {
    TestSinkConfig config;
    config.allocator = allocator;
    *sink = CTestSink::Create(config);
    // The conversion to ComPtr takes the first reference. *sink adds none, so it is good only
    // while some reference is held.
    return *sink ? (*sink)->Filter() : nullptr;
}

CBasePin* CTestSink::GetPin(int n) {
    return n == 0 ? m_pin : nullptr;
}

IPin* CTestSink::InputPin() {
    return static_cast<IPin*>(m_pin);
}

CTestSinkPin::CTestSinkPin(CTestSink* filter, CCritSec* lock, HRESULT* phr,
                           const TestSinkConfig& config)
    : CBasePin("Test Sink Pin", filter, lock, phr, L"In", PINDIR_INPUT), m_config(config) {
    // A given allocator wins over ownAllocator. With neither, or when CoCreateInstance fails,
    // m_ownAllocator stays null and GetAllocator answers VFW_E_NO_ALLOCATOR.
    if (config.allocator) {
        m_ownAllocator = config.allocator;
    } else if (config.ownAllocator) {
        CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                         reinterpret_cast<void**>(m_ownAllocator.GetAddressOf()));
    }
}

CTestSinkPin::~CTestSinkPin() = default;

STDMETHODIMP CTestSinkPin::NonDelegatingQueryInterface(REFIID riid, void** out) {
    if (!out) return E_POINTER;
    if (riid == IID_IMemInputPin) return GetInterface(static_cast<IMemInputPin*>(this), out);
    return CBasePin::NonDelegatingQueryInterface(riid, out);
}

HRESULT CTestSinkPin::CheckMediaType(const CMediaType* pmt) {
    if (!pmt) return E_POINTER;
    return m_config.acceptAll ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CTestSinkPin::GetMediaType(int iPosition, CMediaType* pmt) {
    if (!pmt) return E_POINTER;
    if (iPosition < 0) return E_INVALIDARG;
    // With two offered subtypes, positions 0 and 1 give types and 2 ends the enumeration; an empty
    // list ends it at once.
    if (iPosition >= static_cast<int>(m_config.offered.size())) return VFW_S_NO_MORE_ITEMS;
    const GUID subtype = m_config.offered[iPosition];
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(pmt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    if (!vih) return E_OUTOFMEMORY;
    std::memset(vih, 0, sizeof(*vih));
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biWidth = m_config.offeredWidth;
    vih->bmiHeader.biHeight = m_config.offeredHeight;
    vih->bmiHeader.biPlanes = 1;
    vih->bmiHeader.biBitCount = subtype == MEDIASUBTYPE_RGB32 ? 32 : 24;
    // Needs the dimensions and bit count set above: the default 32 x 24 gives 96 * 24 = 2304 bytes
    // at 24 bits and 3072 at 32.
    vih->bmiHeader.biSizeImage = GetBitmapSize(&vih->bmiHeader);
    pmt->SetType(&MEDIATYPE_Video);
    pmt->SetSubtype(&subtype);
    pmt->SetFormatType(&FORMAT_VideoInfo);
    pmt->SetSampleSize(vih->bmiHeader.biSizeImage);
    return S_OK;
}

STDMETHODIMP CTestSinkPin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* pmt) {
    // Refused calls are counted too, so a hook can fail call 0 and let call 1 through. A success
    // from the hook only passes the decision on to the base class.
    const int call = m_receiveConnections++;
    if (m_config.onReceiveConnection) {
        const HRESULT refused = m_config.onReceiveConnection(call);
        if (FAILED(refused)) return refused;
    }
    return CBasePin::ReceiveConnection(connector, pmt);
}

HRESULT CTestSinkPin::BreakConnect() {
    m_breakConnects.fetch_add(1);
    // Drops the allocator agreed on for this connection; m_ownAllocator stays for the next one.
    m_notified.Reset();
    return S_OK;
}

STDMETHODIMP CTestSinkPin::EndOfStream() {
    m_endOfStreams.fetch_add(1);
    return S_OK;
}

// Only counts: samples that arrive during a flush are still recorded, and those recorded before it
// are kept.
STDMETHODIMP CTestSinkPin::BeginFlush() {
    m_flushes.fetch_add(1);
    return S_OK;
}

STDMETHODIMP CTestSinkPin::EndFlush() {
    return S_OK;
}

STDMETHODIMP CTestSinkPin::GetAllocator(IMemAllocator** alloc) {
    if (!alloc) return E_POINTER;
    *alloc = m_ownAllocator.Get();
    if (!*alloc) return VFW_E_NO_ALLOCATOR;
    (*alloc)->AddRef();
    return S_OK;
}

STDMETHODIMP CTestSinkPin::NotifyAllocator(IMemAllocator* alloc, BOOL /*readOnly*/) {
    if (!alloc) return E_POINTER;
    m_notified = alloc;
    return S_OK;
}

// Fills in only alignment and prefix; the buffer count and size stay as the caller had them.
STDMETHODIMP CTestSinkPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) {
    if (!props) return E_POINTER;
    if (!m_config.hasRequirements) return E_NOTIMPL;
    props->cbAlign = m_config.cbAlign;
    props->cbPrefix = m_config.cbPrefix;
    return S_OK;
}

STDMETHODIMP CTestSinkPin::Receive(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    Received seen = {};
    // The result is kept beside the times because a sample may carry no times, or a start without
    // a stop.
    seen.timeResult = sample->GetTime(&seen.start, &seen.stop);
    seen.length = sample->GetActualDataLength();
    size_t index = 0;
    {
        // The limit check, the index and the push share one lock, so index is the sample's place
        // in Samples(). With a limit of 3, samples 0 to 2 are recorded; the fourth gets S_FALSE
        // and reaches neither the list nor onReceive.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_config.receiveLimit >= 0 &&
            static_cast<int>(m_samples.size()) >= m_config.receiveLimit)
            return S_FALSE;
        index = m_samples.size();
        m_samples.push_back(seen);
    }
    // The mutex is not recursive, so the hook could not call Samples() or SampleCount() if it were
    // still held here.
    if (m_config.onReceive) m_config.onReceive(sample, index);
    return S_OK;
}

STDMETHODIMP CTestSinkPin::ReceiveMultiple(IMediaSample** samples, long count, long* processed) {
    if (!samples || !processed) return E_POINTER;
    *processed = 0;
    // Stops at the first answer other than S_OK, leaving that sample out of *processed: five
    // samples against a limit of 2 give S_FALSE and 2.
    for (long i = 0; i < count; ++i) {
        HRESULT hr = Receive(samples[i]);
        if (hr != S_OK) return hr;
        ++*processed;
    }
    return S_OK;
}

STDMETHODIMP CTestSinkPin::ReceiveCanBlock() {
    return S_FALSE;
}

// Returns a copy, so a test can walk it while Receive goes on adding.
std::vector<CTestSinkPin::Received> CTestSinkPin::Samples() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_samples;
}

size_t CTestSinkPin::SampleCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_samples.size();
}

// The lock is held only within each SampleCount call, so Receive can get in between polls. A count
// above receiveLimit waits out the whole timeout.
bool CTestSinkPin::WaitForSamples(size_t count, DWORD timeoutMs) const {
    return PollUntil(timeoutMs, [&] { return SampleCount() >= count; });
}

// The counter is not reset between runs, so an earlier end of stream satisfies this at once.
bool CTestSinkPin::WaitForEndOfStream(DWORD timeoutMs) const {
    return PollUntil(timeoutMs, [&] { return EndOfStreams() > 0; });
}
