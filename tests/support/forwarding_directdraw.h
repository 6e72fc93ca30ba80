// DirectDraw objects for the monitor table that pass every call to a real one of the
// real display, with CreateSurface going through a hook of the test's support code.
// A monitor table of their own makes them, installed for TestGrabbers(); one kind
// at a time.
#pragma once

#include <windows.h>

#include <ddraw.h>
#include <wrl/client.h>

#include "common/com_object.h"

// ddraw.h defines these IIDs without tying them to the interfaces for __uuidof.
__CRT_UUID_DECL(IDirectDraw, 0x6c14db80, 0xa733, 0x11ce, 0xa5, 0x21, 0x00, 0x20, 0xaf, 0x0b, 0xe5,
                0x60)
__CRT_UUID_DECL(IDirectDrawSurface, 0x6c14db81, 0xa733, 0x11ce, 0xa5, 0x21, 0x00, 0x20, 0xaf, 0x0b,
                0xe5, 0x60)

// A wrapper answers for its one interface itself and passes every other request to
// the real object, which it holds until its last Release.
template <class Interface>
class Forwarder : public ComObject<Interface> {
public:
    explicit Forwarder(Interface* real) : m_real(real) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
        const HRESULT hr = ComObject<Interface>::QueryInterface(riid, out);
        return hr == E_NOINTERFACE ? m_real->QueryInterface(riid, out) : hr;
    }

protected:
    ~Forwarder() override = default;
    Microsoft::WRL::ComPtr<Interface> m_real;
};

// Makes a surface on behalf of the wrapper; real is the wrapped object.
using CreateSurfaceHook = HRESULT (*)(IDirectDraw* real, LPDDSURFACEDESC desc,
                                      LPDIRECTDRAWSURFACE* out, IUnknown* outer);

// Installs a new monitor table whose DirectDraw objects are wrapped.
void InstallForwardingDirectDraw(CreateSurfaceHook hook);
// Empties that table and puts the module's table back.
void RemoveForwardingDirectDraw();
