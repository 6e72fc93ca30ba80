// IEnumPins over a filter's pin table. Holds a reference on the filter; goes out
// of sync when the filter's pin set changes.
#pragma once

#include <windows.h>
#include <dshow.h>
#include <wrl/client.h>

#include "unknown.h"

class CBaseFilter;

class CEnumPins : public CUnknown, public IEnumPins {
public:
    // position and version: where a clone continues; a new enumerator starts at 0
    // with the filter's current pin version.
    CEnumPins(CBaseFilter* filter, int position, LONG version);
    ~CEnumPins() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** out) override;

    STDMETHODIMP Next(ULONG count, IPin** pins, ULONG* fetched) override;
    STDMETHODIMP Skip(ULONG count) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumPins** ppEnum) override;

private:
    bool OutOfSync();

    Microsoft::WRL::ComPtr<IBaseFilter> m_filterReference;  // owned: keeps m_pFilter alive
    CBaseFilter* m_pFilter;                                 // borrowed from m_filterReference
    int m_Position;
    LONG m_Version;
};
