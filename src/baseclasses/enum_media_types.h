// IEnumMediaTypes over a pin's GetMediaType positions. Holds a reference on the
// pin (so on its filter); goes out of sync when the pin's offered types change.
#pragma once

#include <windows.h>
#include <dshow.h>
#include <wrl/client.h>

#include "unknown.h"

class CBasePin;

class CEnumMediaTypes : public CUnknown, public IEnumMediaTypes {
public:
    CEnumMediaTypes(CBasePin* pin, int position, LONG version);
    ~CEnumMediaTypes() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** out) override;

    // Each fetched type is a CreateMediaType copy the caller frees with DeleteMediaType.
    STDMETHODIMP Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override;
    STDMETHODIMP Skip(ULONG count) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumMediaTypes** ppEnum) override;

private:
    bool OutOfSync();

    Microsoft::WRL::ComPtr<IPin> m_pinReference;  // owned: keeps m_pPin alive
    CBasePin* m_pPin;                             // borrowed from m_pinReference
    int m_Position;
    LONG m_Version;
};
