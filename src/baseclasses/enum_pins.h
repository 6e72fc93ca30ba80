// IEnumPins over a filter's pin table. Holds a reference on the filter; goes out
// of sync when the filter's pin set changes.
#pragma once

#include <windows.h>
#include <dshow.h>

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

    CBaseFilter* m_pFilter;   // owned reference
    int m_Position;
    LONG m_Version;
};
