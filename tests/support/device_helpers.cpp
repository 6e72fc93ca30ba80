// The capture device for tests: creation through the module and the settings
// key.
#include "device_helpers.h"

#include <vector>

#include "device/device_identity.h"
#include "grabber/yuv_frame.h"

HRESULT DevicePin::Create(const CaptureModule& module) {
    return Create(module, CLSID_QVScreenCaptureDevice);
}

HRESULT DevicePin::Create(const CaptureModule& module, REFCLSID clsid) {
    const HMODULE handle = module.Handle();
    if (!handle) return E_UNEXPECTED;
    using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    auto getClassObject = reinterpret_cast<GetClassObjectFn>(
        reinterpret_cast<void*>(GetProcAddress(handle, "DllGetClassObject")));
    if (!getClassObject) return E_UNEXPECTED;
    ComPtr<IClassFactory> factory;
    HRESULT hr = getClassObject(clsid, IID_PPV_ARGS(&factory));
    if (FAILED(hr)) return hr;
    hr = factory->CreateInstance(nullptr, IID_PPV_ARGS(filter.ReleaseAndGetAddressOf()));
    if (FAILED(hr)) return hr;
    if (FAILED(hr = filter->FindPin(kDevicePinName, pin.ReleaseAndGetAddressOf()))) return hr;
    if (FAILED(hr = pin.As(&config))) return hr;
    return pin.As(&properties);
}

HRESULT SetDeviceFormat(IAMStreamConfig* config, const GUID& subtype, LONG width, LONG height,
                        REFERENCE_TIME frameTime) {
    if (!config) return E_POINTER;
    AM_MEDIA_TYPE* raw = nullptr;
    HRESULT hr = config->GetFormat(&raw);
    if (FAILED(hr)) return hr;
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(raw->pbFormat);
    raw->subtype = subtype;
    YuvFormat yuv;
    const bool isYuv = YuvFormatOfSubtype(subtype, &yuv);
    vih->bmiHeader.biBitCount = isYuv                                      ? YuvBitCount(yuv)
                                : IsEqualGUID(subtype, MEDIASUBTYPE_RGB24) ? 24
                                                                           : 32;
    vih->bmiHeader.biCompression = isYuv ? YuvFourCC(yuv) : BI_RGB;
    vih->bmiHeader.biWidth = width;
    vih->bmiHeader.biHeight = height;
    vih->AvgTimePerFrame = frameTime;
    hr = config->SetFormat(raw);
    if (raw->pbFormat) CoTaskMemFree(raw->pbFormat);
    if (raw->pUnk) raw->pUnk->Release();
    CoTaskMemFree(raw);
    return hr;
}

struct ScopedDeviceSettings::Saved {
    struct Value {
        std::wstring name;
        DWORD type;
        std::vector<BYTE> data;
    };
    std::vector<Value> values;
};

namespace {
HKEY OpenSettings(REGSAM access) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kDeviceSettingsKey, 0, nullptr, 0, access, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return nullptr;
    return key;
}
}  // namespace

ScopedDeviceSettings::ScopedDeviceSettings() : m_saved(new Saved) {
    HKEY key = OpenSettings(KEY_READ);
    if (key) {
        for (DWORD i = 0;; ++i) {
            wchar_t name[256];
            DWORD nameChars = 256, type = 0, bytes = 0;
            if (RegEnumValueW(key, i, name, &nameChars, nullptr, &type, nullptr, &bytes) !=
                ERROR_SUCCESS)
                break;
            Saved::Value v{name, type, std::vector<BYTE>(bytes)};
            nameChars = 256;
            RegEnumValueW(key, i, name, &nameChars, nullptr, &type, v.data.data(), &bytes);
            m_saved->values.push_back(v);
        }
        RegCloseKey(key);
    }
    RegDeleteTreeW(HKEY_CURRENT_USER, kDeviceSettingsKey);
}

ScopedDeviceSettings::~ScopedDeviceSettings() {
    RegDeleteTreeW(HKEY_CURRENT_USER, kDeviceSettingsKey);
    if (HKEY key = OpenSettings(KEY_SET_VALUE)) {
        for (const Saved::Value& v : m_saved->values)
            RegSetValueExW(key, v.name.c_str(), 0, v.type, v.data.data(),
                           static_cast<DWORD>(v.data.size()));
        RegCloseKey(key);
    }
    delete m_saved;
}

void ScopedDeviceSettings::SetDword(const wchar_t* name, DWORD value) {
    if (HKEY key = OpenSettings(KEY_SET_VALUE)) {
        RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                       sizeof(value));
        RegCloseKey(key);
    }
}

void ScopedDeviceSettings::SetText(const wchar_t* name, const std::wstring& text) {
    if (HKEY key = OpenSettings(KEY_SET_VALUE)) {
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }
}

DWORD PixelAt(const BYTE* frame, LONG width, LONG height, WORD bitCount, LONG x, LONG y) {
    const LONG bytesPerPixel = bitCount / 8;
    const LONG stride = (width * bytesPerPixel + 3) & ~3;
    const LONG row = height > 0 ? height - 1 - y : y;
    const BYTE* p =
        frame + static_cast<size_t>(row) * stride + static_cast<size_t>(x) * bytesPerPixel;
    return (static_cast<DWORD>(p[2]) << 16) | (static_cast<DWORD>(p[1]) << 8) | p[0];
}
