// Pin enumeration over the filter's GetPin positions.
#include "enum_pins.h"

#include <new>

#include "base_filter.h"
#include "base_pin.h"

CEnumPins::CEnumPins(CBaseFilter* filter, int position, LONG version)
    : CUnknown("CEnumPins", nullptr),
      m_filterReference(static_cast<IBaseFilter*>(filter)),
      m_pFilter(filter),
      m_Position(position),
      m_Version(version) {}

CEnumPins::~CEnumPins() = default;

STDMETHODIMP CEnumPins::NonDelegatingQueryInterface(REFIID riid, void** out) {
    if (!out) return E_POINTER;
    if (riid == IID_IEnumPins) return GetInterface(static_cast<IEnumPins*>(this), out);
    return CUnknown::NonDelegatingQueryInterface(riid, out);
}

bool CEnumPins::OutOfSync() {
    return m_Version != m_pFilter->GetPinVersion();
}

STDMETHODIMP CEnumPins::Next(ULONG count, IPin** pins, ULONG* fetched) {
    if (!pins) return E_POINTER;
    if (!fetched && count != 1) return E_POINTER;
    if (fetched) *fetched = 0;
    if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;

    ULONG got = 0;
    int available = m_pFilter->GetPinCount();
    while (got < count && m_Position < available) {
        CBasePin* pin = m_pFilter->GetPin(m_Position);
        if (!pin) break;
        pins[got] = static_cast<IPin*>(pin);
        pins[got]->AddRef();
        ++got;
        ++m_Position;
    }
    if (fetched) *fetched = got;
    return got == count ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumPins::Skip(ULONG count) {
    if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
    int left = m_pFilter->GetPinCount() - m_Position;
    if (left < 0) left = 0;
    if (count > static_cast<ULONG>(left)) {
        m_Position += left;
        return S_FALSE;
    }
    m_Position += static_cast<int>(count);
    return S_OK;
}

STDMETHODIMP CEnumPins::Reset() {
    m_Version = m_pFilter->GetPinVersion();
    m_Position = 0;
    return S_OK;
}

STDMETHODIMP CEnumPins::Clone(IEnumPins** ppEnum) {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
    CEnumPins* clone = new (std::nothrow) CEnumPins(m_pFilter, m_Position, m_Version);
    if (!clone) return E_OUTOFMEMORY;
    return clone->NonDelegatingQueryInterface(IID_IEnumPins, reinterpret_cast<void**>(ppEnum));
}
