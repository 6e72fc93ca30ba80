// Filter state, clock, graph membership and filter info.
#include "base_filter.h"

#include <cwchar>
#include <new>

#include "base_pin.h"
#include "enum_pins.h"

namespace {

// A new[] copy of text, or null for null text or no memory.
WCHAR* CopyName(LPCWSTR text) {
    if (!text) return nullptr;
    // The count includes the terminator, so the single wmemcpy below also ends the copy.
    size_t length = wcslen(text) + 1;
    WCHAR* copy = new (std::nothrow) WCHAR[length];
    if (copy) wmemcpy(copy, text, length);
    return copy;
}

}  // namespace

CBaseFilter::CBaseFilter(const char* name, IUnknown* outer, CCritSec* lock, REFCLSID clsid)
    : CUnknown(name, outer), m_clsid(clsid), m_pLock(lock) {}

CBaseFilter::~CBaseFilter() {
    delete[] m_pName;
}

// Each interface base has its own address inside the object, so the cast must name the base that
// matches the requested IID.
STDMETHODIMP CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** out) {
    if (!out) return E_POINTER;
    if (riid == IID_IBaseFilter) return GetInterface(static_cast<IBaseFilter*>(this), out);
    if (riid == IID_IMediaFilter) return GetInterface(static_cast<IMediaFilter*>(this), out);
    if (riid == IID_IPersist) return GetInterface(static_cast<IPersist*>(this), out);
    if (riid == IID_IAMovieSetup) return GetInterface(static_cast<IAMovieSetup*>(this), out);
    return CUnknown::NonDelegatingQueryInterface(riid, out);
}

LPAMOVIESETUP_FILTER CBaseFilter::GetSetupData() {
    return nullptr;
}

STDMETHODIMP CBaseFilter::GetClassID(CLSID* clsid) {
    if (!clsid) return E_POINTER;
    *clsid = m_clsid;
    return S_OK;
}

// A failing pin does not end the loop: the other connected pins are still made inactive, the first
// failure is returned, and the filter counts as stopped either way.
STDMETHODIMP CBaseFilter::Stop() {
    CAutoLock lock(m_pLock);
    HRESULT hr = S_OK;
    if (m_State != State_Stopped) {
        int count = GetPinCount();
        for (int i = 0; i < count; ++i) {
            CBasePin* pin = GetPin(i);
            if (!pin || !pin->IsConnected()) continue;
            HRESULT pinResult = pin->Inactive();
            if (FAILED(pinResult) && SUCCEEDED(hr)) hr = pinResult;
        }
    }
    m_State = State_Stopped;
    return hr;
}

// Pins are activated only on the way up from State_Stopped. Pausing a running filter changes
// nothing but the state, and pausing a paused one has no effect.
STDMETHODIMP CBaseFilter::Pause() {
    CAutoLock lock(m_pLock);
    if (m_State == State_Stopped) {
        int count = GetPinCount();
        for (int i = 0; i < count; ++i) {
            CBasePin* pin = GetPin(i);
            if (!pin || !pin->IsConnected()) continue;
            HRESULT hr = pin->Active();
            if (FAILED(hr)) return hr;
        }
    }
    m_State = State_Paused;
    return S_OK;
}

// Going from stopped to running passes through Pause, so that connected pins get Active before
// Run. Pause takes m_pLock again on the same thread, so the lock has to be re-entrant.
STDMETHODIMP CBaseFilter::Run(REFERENCE_TIME tStart) {
    CAutoLock lock(m_pLock);
    m_tStart = tStart;
    if (m_State == State_Stopped) {
        HRESULT hr = Pause();
        if (FAILED(hr)) return hr;
    }
    // Run on a filter that is already running only replaces m_tStart; the pins are not told the
    // new start time.
    if (m_State != State_Running) {
        int count = GetPinCount();
        for (int i = 0; i < count; ++i) {
            CBasePin* pin = GetPin(i);
            if (!pin || !pin->IsConnected()) continue;
            HRESULT hr = pin->Run(tStart);
            if (FAILED(hr)) return hr;
        }
    }
    m_State = State_Running;
    return S_OK;
}

// Answers at once and ignores the timeout. Stop, Pause and Run write m_State as their last step,
// so a caller on another thread sees the old state until the pins have been handled.
STDMETHODIMP CBaseFilter::GetState(DWORD /*milliSecsTimeout*/, FILTER_STATE* state) {
    if (!state) return E_POINTER;
    *state = m_State;
    return S_OK;
}

STDMETHODIMP CBaseFilter::SetSyncSource(IReferenceClock* clock) {
    CAutoLock lock(m_pLock);
    // The ComPtr takes its own reference on the new clock and releases the previous one; null
    // leaves the filter without a clock.
    m_pClock = clock;
    return S_OK;
}

STDMETHODIMP CBaseFilter::GetSyncSource(IReferenceClock** clock) {
    if (!clock) return E_POINTER;
    CAutoLock lock(m_pLock);
    *clock = nullptr;
    if (m_pClock) m_pClock.CopyTo(clock);
    return S_OK;
}

STDMETHODIMP CBaseFilter::EnumPins(IEnumPins** ppEnum) {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    // The enumerator starts at position 0 and remembers the current pin version, which lets it
    // notice pins added or removed later.
    CEnumPins* pins = new (std::nothrow) CEnumPins(this, 0, GetPinVersion());
    if (!pins) return E_OUTOFMEMORY;
    return pins->NonDelegatingQueryInterface(IID_IEnumPins, reinterpret_cast<void**>(ppEnum));
}

// The id is compared with the pin's name, exactly and with case. CBasePin::QueryId hands out that
// same name, so an id obtained there leads back to its pin.
STDMETHODIMP CBaseFilter::FindPin(LPCWSTR id, IPin** ppPin) {
    if (!ppPin) return E_POINTER;
    *ppPin = nullptr;
    if (!id) return E_POINTER;
    CAutoLock lock(m_pLock);
    int count = GetPinCount();
    for (int i = 0; i < count; ++i) {
        CBasePin* pin = GetPin(i);
        if (!pin || !pin->Name() || wcscmp(pin->Name(), id) != 0) continue;
        return GetInterface(static_cast<IPin*>(pin), reinterpret_cast<void**>(ppPin));
    }
    return VFW_E_NOT_FOUND;
}

STDMETHODIMP CBaseFilter::QueryFilterInfo(FILTER_INFO* info) {
    if (!info) return E_POINTER;
    CAutoLock lock(m_pLock);
    info->achName[0] = L'\0';
    if (m_pName) {
        // wcsncpy writes no terminator when it has to cut the text, so the last element is set by
        // hand: with MAX_FILTER_NAME at 128, a longer name keeps its first 127 characters.
        wcsncpy(info->achName, m_pName, MAX_FILTER_NAME - 1);
        info->achName[MAX_FILTER_NAME - 1] = L'\0';
    }
    info->pGraph = m_pGraph;
    // The caller owns this reference and must release it, although the filter itself holds none on
    // its graph.
    if (m_pGraph) m_pGraph->AddRef();
    return S_OK;
}

// A null graph means the filter is leaving: graph, sink and name are all cleared, whatever name
// was passed.
STDMETHODIMP CBaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
    CAutoLock lock(m_pLock);
    WCHAR* newName = nullptr;
    if (graph && name) {
        newName = CopyName(name);
        // The copy is made before any member changes, so running out of memory leaves the previous
        // membership intact.
        if (!newName) return E_OUTOFMEMORY;
    }
    m_pGraph = graph;
    m_pSink = nullptr;
    if (graph) {
        // Keep the sink without a reference: the graph holds us, not the reverse.
        Microsoft::WRL::ComPtr<IMediaEventSink> sink;
        if (SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink,
                                            reinterpret_cast<void**>(sink.GetAddressOf())))) {
            m_pSink = sink.Get();
        }
    }
    delete[] m_pName;
    m_pName = newName;
    return S_OK;
}

STDMETHODIMP CBaseFilter::QueryVendorInfo(LPWSTR* vendorInfo) {
    if (!vendorInfo) return E_POINTER;
    *vendorInfo = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP CBaseFilter::Register() {
    // Registration from a filter instance only exists for filters that carry setup
    // data; the module registers through its exported entry points.
    return GetSetupData() ? E_NOTIMPL : S_FALSE;
}

STDMETHODIMP CBaseFilter::Unregister() {
    return GetSetupData() ? E_NOTIMPL : S_FALSE;
}

HRESULT CBaseFilter::NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2) {
    IMediaEventSink* sink = m_pSink;
    if (!sink) return E_NOTIMPL;
    // The cast matters because param2 is an untyped integer: the receiver will read it as an
    // IBaseFilter pointer, which need not equal this.
    if (code == EC_COMPLETE) param2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
    return sink->Notify(code, param1, param2);
}

bool CBaseFilter::IsActive() {
    CAutoLock lock(m_pLock);
    return m_State != State_Stopped;
}

// Takes no lock, so a pin can ask while it holds its own lock, as CBasePin::Connect and Disconnect
// do.
bool CBaseFilter::IsStopped() {
    return m_State == State_Stopped;
}
