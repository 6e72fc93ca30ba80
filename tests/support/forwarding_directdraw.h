// DirectDraw objects for the monitor table that pass every call to a real one of the
// real display, with CreateSurface going through a hook of the test's support code.
// Installed through the table's platform seam; one kind at a time.
#pragma once

#include <windows.h>

#include <ddraw.h>
#include <wrl/client.h>

// A wrapper's IUnknown: it answers for its one interface itself and passes every
// other request to the real object, which it holds until its last Release.
template <class Interface, const IID& kIid>
class Forwarder : public Interface {
public:
    explicit Forwarder(Interface* real) : m_real(real) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (riid == IID_IUnknown || riid == kIid) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        return m_real->QueryInterface(riid, out);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&m_refs); }
    STDMETHODIMP_(ULONG) Release() override {
        const ULONG left = InterlockedDecrement(&m_refs);
        if (!left) delete this;
        return left;
    }

protected:
    virtual ~Forwarder() = default;
    Microsoft::WRL::ComPtr<Interface> m_real;

private:
    LONG m_refs = 1;
};

// Makes a surface on behalf of the wrapper; real is the wrapped object.
using CreateSurfaceHook = HRESULT (*)(IDirectDraw* real, LPDDSURFACEDESC desc,
                                      LPDIRECTDRAWSURFACE* out, IUnknown* outer);

// Empties the monitor table and makes it create wrapped objects from now on.
void InstallForwardingDirectDraw(CreateSurfaceHook hook);
// Puts the real calls back and empties the table again.
void RemoveForwardingDirectDraw();
