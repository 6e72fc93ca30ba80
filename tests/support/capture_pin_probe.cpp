#include "capture_pin_probe.h"

#include "QVScreenCapture.h"
#include "baseclasses/class_factory.h"

using Microsoft::WRL::ComPtr;

HRESULT CreateCaptureFilter(CaptureFilter* out) {
    ComPtr<IClassFactory> factory;
    HRESULT hr = DllGetClassObject(CLSID_QVScreenCapture, IID_IClassFactory,
                                   reinterpret_cast<void**>(factory.GetAddressOf()));
    if (FAILED(hr)) return hr;
    hr = factory->CreateInstance(nullptr, IID_IBaseFilter,
                                 reinterpret_cast<void**>(out->filter.ReleaseAndGetAddressOf()));
    if (FAILED(hr)) return hr;
    ComPtr<IPin> pin;
    hr = out->filter->FindPin(QV_PIN_NAME, pin.GetAddressOf());
    if (FAILED(hr)) return hr;
    // The pin's references are the filter's; the raw pointer lives as long as it.
    out->pin = static_cast<CCaptureStream*>(static_cast<CBasePin*>(pin.Get()));
    return S_OK;
}
