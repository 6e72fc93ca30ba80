// Pin connection and negotiation. The connection state changes only under m_pLock.
#include "base_pin.h"

#include <cstring>
#include <cwchar>
#include <new>

#include "base_filter.h"
#include "enum_media_types.h"

namespace {

// Unlike the function of the same name in the filter's code, this one turns null into an empty
// string, so a null result can only mean that memory ran out.
WCHAR* CopyName(LPCWSTR text) {
    if (!text) text = L"";
    size_t length = wcslen(text) + 1;
    WCHAR* copy = new (std::nothrow) WCHAR[length];
    if (copy) wmemcpy(copy, text, length);
    return copy;
}

}  // namespace

CBasePin::CBasePin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
                   LPCWSTR pinName, PIN_DIRECTION dir)
    : CUnknown(objectName, nullptr), m_pFilter(filter), m_pLock(lock), m_dir(dir) {
    m_pName = CopyName(pinName);
    // *phr is written only on failure, so a failure stored there earlier survives a successful
    // construction. The methods that read m_pName allow for null.
    if (!m_pName && phr) *phr = E_OUTOFMEMORY;
}

CBasePin::~CBasePin() {
    // A filter may only be destroyed unconnected; m_Connected drops a stray reference.
    delete[] m_pName;
}

STDMETHODIMP CBasePin::NonDelegatingQueryInterface(REFIID riid, void** out) {
    if (!out) return E_POINTER;
    if (riid == IID_IPin) return GetInterface(static_cast<IPin*>(this), out);
    if (riid == IID_IQualityControl) return GetInterface(static_cast<IQualityControl*>(this), out);
    return CUnknown::NonDelegatingQueryInterface(riid, out);
}

// A pin has no lifetime of its own: references on it are counted on the filter, so a client
// holding only a pin keeps the whole filter alive.
STDMETHODIMP_(ULONG) CBasePin::NonDelegatingAddRef() {
    return static_cast<IBaseFilter*>(m_pFilter)->AddRef();
}

STDMETHODIMP_(ULONG) CBasePin::NonDelegatingRelease() {
    return static_cast<IBaseFilter*>(m_pFilter)->Release();
}

HRESULT CBasePin::SetMediaType(const CMediaType* pmt) {
    if (!pmt) return E_POINTER;
    return m_mt.Set(*pmt);
}

HRESULT CBasePin::GetMediaType(int /*iPosition*/, CMediaType* /*pMediaType*/) {
    return E_UNEXPECTED;
}

// Two pins connect only when their directions differ: an output pin offered another output pin
// gets VFW_E_INVALID_DIRECTION. An override should keep this test by calling the base.
HRESULT CBasePin::CheckConnect(IPin* pin) {
    PIN_DIRECTION dir;
    HRESULT hr = pin->QueryDirection(&dir);
    if (FAILED(hr)) return hr;
    return dir == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

// Also runs when an attempt fails early, before m_Connected was set, so an override must cope with
// a connection that never came about.
HRESULT CBasePin::BreakConnect() {
    return S_OK;
}

HRESULT CBasePin::CompleteConnect(IPin* /*receivePin*/) {
    return S_OK;
}

HRESULT CBasePin::Active() {
    return S_OK;
}

HRESULT CBasePin::Inactive() {
    // Clears the error mark when streaming stops, so that it does not carry over into the next
    // run.
    m_bRunTimeError = false;
    return S_OK;
}

HRESULT CBasePin::Run(REFERENCE_TIME /*tStart*/) {
    return S_OK;
}

bool CBasePin::IsStopped() {
    return m_pFilter->IsStopped();
}

void CBasePin::DropConnection() {
    m_Connected.Reset();
}

// Tries one type with one peer, with m_pLock held by Connect. The order is direction, our own
// check, our state, the peer's ReceiveConnection, then CompleteConnect; a failure at any step
// leaves this pin unconnected.
HRESULT CBasePin::AttemptConnection(IPin* receivePin, const CMediaType* pmt) {
    HRESULT hr = CheckConnect(receivePin);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    // Compared with S_OK because S_FALSE is also a refusal, which a FAILED test would let through.
    if (CheckMediaType(pmt) != S_OK) {
        BreakConnect();
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    // Set before SetMediaType and CompleteConnect so that overrides of these can already reach the
    // peer.
    m_Connected = receivePin;
    hr = SetMediaType(pmt);
    if (SUCCEEDED(hr)) {
        hr = receivePin->ReceiveConnection(static_cast<IPin*>(this), pmt);
        if (SUCCEEDED(hr)) {
            hr = CompleteConnect(receivePin);
            if (SUCCEEDED(hr)) return S_OK;
            // The peer took the connection; it must let go of it again.
            receivePin->Disconnect();
        }
    }
    // BreakConnect comes first, while m_Connected still names the peer that an override may need
    // for its cleanup.
    BreakConnect();
    DropConnection();
    return hr;
}

// Offers the peer each listed type that fits partial and stops at the first that connects. If none
// does, the last telling failure is returned, or VFW_E_NO_ACCEPTABLE_TYPES when there was none.
HRESULT CBasePin::TryTypesFrom(IPin* receivePin, const CMediaType* partial,
                               IEnumMediaTypes* types) {
    HRESULT result = VFW_E_NO_ACCEPTABLE_TYPES;
    types->Reset();
    for (;;) {
        AM_MEDIA_TYPE* next = nullptr;
        ULONG fetched = 0;
        // Any answer but S_OK ends the walk, be it the end of the list or an enumerator that has
        // gone out of date.
        if (types->Next(1, &next, &fetched) != S_OK || fetched != 1 || !next) {
            DeleteMediaType(next);
            return result;
        }
        CMediaType candidate;
        HRESULT copied = candidate.Set(*next);
        // Next allocated this type for us; candidate has its own copy, so the original is freed
        // before any path leaves the loop body.
        DeleteMediaType(next);
        if (FAILED(copied)) return copied;
        if (!candidate.MatchesPartial(partial)) continue;
        HRESULT hr = AttemptConnection(receivePin, &candidate);
        if (SUCCEEDED(hr)) return S_OK;
        // A type both sides took that still failed (buffer sizing, say) tells more
        // than "no type".
        if (hr != VFW_E_TYPE_NOT_ACCEPTED && hr != VFW_E_NO_ACCEPTABLE_TYPES) result = hr;
    }
}

HRESULT CBasePin::AgreeMediaType(IPin* receivePin, const CMediaType* partial) {
    // A complete type leaves nothing to negotiate, so it is the only one tried and its own error
    // goes back to the caller.
    if (partial && !partial->IsPartiallySpecified()) return AttemptConnection(receivePin, partial);

    HRESULT result = VFW_E_NO_ACCEPTABLE_TYPES;
    // The receiving pin's preferences first, then ours.
    for (int side = 0; side < 2; ++side) {
        Microsoft::WRL::ComPtr<IEnumMediaTypes> types;
        HRESULT hr = side == 0 ? receivePin->EnumMediaTypes(types.GetAddressOf())
                               : EnumMediaTypes(types.GetAddressOf());
        if (FAILED(hr) || !types) continue;
        hr = TryTypesFrom(receivePin, partial, types.Get());
        if (SUCCEEDED(hr)) return S_OK;
        // Keeps the more telling error across both sides. If the peer's list fails in buffer
        // sizing and ours then yields only VFW_E_NO_ACCEPTABLE_TYPES, the sizing error is
        // returned; a specific error from our list replaces it.
        if (hr != VFW_E_NO_ACCEPTABLE_TYPES) result = hr;
    }
    return result;
}

// Called on the pin that starts the connection. m_pLock stays held through the whole negotiation,
// calls into the peer included. A null pmt leaves the choice of type to the two pins' lists.
STDMETHODIMP CBasePin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* pmt) {
    if (!receivePin) return E_POINTER;
    CAutoLock lock(m_pLock);
    if (m_Connected) return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    if (!pmt) return AgreeMediaType(receivePin, nullptr);
    CMediaType partial;
    HRESULT hr = partial.Set(*pmt);
    if (FAILED(hr)) return hr;
    return AgreeMediaType(receivePin, &partial);
}

// The receiving half of AttemptConnection: the peer calls it with a type it has already accepted,
// and this pin makes its own checks before storing anything.
STDMETHODIMP CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* pmt) {
    if (!connector || !pmt) return E_POINTER;
    // Connections are made from the output side: an output pin that took one here
    // would deliver to an input pin that never agreed to a connection.
    if (m_dir == PINDIR_OUTPUT) return E_UNEXPECTED;
    CAutoLock lock(m_pLock);
    if (m_Connected) return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped()) return VFW_E_NOT_STOPPED;

    HRESULT hr = CheckConnect(connector);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    CMediaType type;
    hr = type.Set(*pmt);
    if (SUCCEEDED(hr)) {
        hr = CheckMediaType(&type);
        // Turns S_FALSE into a real error so that the FAILED test below catches it; a failed copy
        // keeps its own code.
        if (hr != S_OK) hr = VFW_E_TYPE_NOT_ACCEPTED;
    }
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    m_Connected = connector;
    hr = SetMediaType(&type);
    if (SUCCEEDED(hr)) hr = CompleteConnect(connector);
    if (FAILED(hr)) {
        BreakConnect();
        DropConnection();
        return hr;
    }
    return S_OK;
}

// Releases only this end; the peer needs a Disconnect of its own, as AttemptConnection shows when
// it rolls back. An unconnected pin answers S_FALSE, which still passes SUCCEEDED.
STDMETHODIMP CBasePin::Disconnect() {
    CAutoLock lock(m_pLock);
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    if (!m_Connected) return S_FALSE;
    HRESULT hr = BreakConnect();
    // An override of BreakConnect can refuse, and the pin then stays connected.
    if (FAILED(hr)) return hr;
    DropConnection();
    return S_OK;
}

STDMETHODIMP CBasePin::ConnectedTo(IPin** pin) {
    if (!pin) return E_POINTER;
    CAutoLock lock(m_pLock);
    *pin = nullptr;
    if (!m_Connected) return VFW_E_NOT_CONNECTED;
    // CopyTo adds a reference, which the caller must release.
    return m_Connected.CopyTo(pin);
}

STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
    if (!pmt) return E_POINTER;
    CAutoLock lock(m_pLock);
    if (!m_Connected) {
        // Zeroed so that a caller who frees the type without looking at the result finds no stray
        // format pointer.
        std::memset(pmt, 0, sizeof(*pmt));
        return VFW_E_NOT_CONNECTED;
    }
    return CopyMediaType(pmt, &m_mt);
}

STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO* info) {
    if (!info) return E_POINTER;
    info->pFilter = static_cast<IBaseFilter*>(m_pFilter);
    // The caller must release this filter reference, even if it only wanted the name or direction.
    info->pFilter->AddRef();
    info->dir = m_dir;
    info->achName[0] = L'\0';
    if (m_pName) {
        wcsncpy(info->achName, m_pName, MAX_PIN_NAME - 1);
        info->achName[MAX_PIN_NAME - 1] = L'\0';
    }
    return S_OK;
}

STDMETHODIMP CBasePin::QueryDirection(PIN_DIRECTION* dir) {
    if (!dir) return E_POINTER;
    *dir = m_dir;
    return S_OK;
}

// The id is the pin's name, which CBaseFilter::FindPin looks up. The caller frees it with
// CoTaskMemFree. For "Capture" the size is (7 + 1) * 2 = 16 bytes.
STDMETHODIMP CBasePin::QueryId(LPWSTR* id) {
    if (!id) return E_POINTER;
    const WCHAR* name = m_pName ? m_pName : L"";
    size_t bytes = (wcslen(name) + 1) * sizeof(WCHAR);
    *id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!*id) return E_OUTOFMEMORY;
    std::memcpy(*id, name, bytes);
    return S_OK;
}

STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
    if (!pmt) return E_POINTER;
    CMediaType type;
    if (FAILED(type.Set(*pmt))) return E_OUTOFMEMORY;
    // The documented answers are S_OK or S_FALSE only.
    return CheckMediaType(&type) == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP CBasePin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    // The enumerator records the current media type version, so a later change of the offered
    // types can be detected.
    CEnumMediaTypes* types = new (std::nothrow) CEnumMediaTypes(this, 0, GetMediaTypeVersion());
    if (!types) return E_OUTOFMEMORY;
    return types->NonDelegatingQueryInterface(IID_IEnumMediaTypes,
                                              reinterpret_cast<void**>(ppEnum));
}

STDMETHODIMP CBasePin::QueryInternalConnections(IPin** /*pins*/, ULONG* /*count*/) {
    // In DirectShow this answer means that every input pin feeds every output pin of the filter.
    return E_NOTIMPL;
}

STDMETHODIMP CBasePin::EndOfStream() {
    // End of stream and flushes travel downstream, so they arrive at input pins; on an output pin
    // the call is a caller's mistake. EndFlush and BeginFlush follow the same rule.
    return m_dir == PINDIR_OUTPUT ? E_UNEXPECTED : S_OK;
}

STDMETHODIMP CBasePin::BeginFlush() {
    return m_dir == PINDIR_OUTPUT ? E_UNEXPECTED : S_OK;
}

STDMETHODIMP CBasePin::EndFlush() {
    return m_dir == PINDIR_OUTPUT ? E_UNEXPECTED : S_OK;
}

// Only records the segment; a pin that must pass it downstream has to override this.
STDMETHODIMP CBasePin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    m_tStart = tStart;
    m_tStop = tStop;
    m_dRate = dRate;
    return S_OK;
}

// Quality messages go to the sink set through SetSink; without one, E_NOTIMPL tells the sender
// that nobody handled the message.
STDMETHODIMP CBasePin::Notify(IBaseFilter* sender, Quality q) {
    if (m_pQSink) return m_pQSink->Notify(sender, q);
    return E_NOTIMPL;
}

STDMETHODIMP CBasePin::SetSink(IQualityControl* piqc) {
    CAutoLock lock(m_pLock);
    m_pQSink = piqc;
    return S_OK;
}
