// The real duplication platform: DXGI and Direct3D 11 resolved at run time,
// DisplayConfig for the SDR white level. Keeps no state but the two modules,
// which stay loaded for the process: unloading them from a module's static
// destruction is not safe.
#include "duplication/duplication_platform.h"

#include <dxgi1_6.h>

namespace {

using Microsoft::WRL::ComPtr;

using CreateFactoryFn = HRESULT(WINAPI*)(REFIID, void**);
using CreateDeviceFn = decltype(&D3D11CreateDevice);

struct Entries {
    CreateFactoryFn createFactory = nullptr;
    CreateDeviceFn createDevice = nullptr;
};

const Entries& Resolve() {
    static const Entries entries = [] {
        Entries e;
        if (HMODULE dxgi = LoadLibraryW(L"dxgi.dll"))
            e.createFactory = reinterpret_cast<CreateFactoryFn>(
                reinterpret_cast<void*>(GetProcAddress(dxgi, "CreateDXGIFactory1")));
        if (HMODULE d3d11 = LoadLibraryW(L"d3d11.dll"))
            e.createDevice = reinterpret_cast<CreateDeviceFn>(
                reinterpret_cast<void*>(GetProcAddress(d3d11, "D3D11CreateDevice")));
        return e;
    }();
    return entries;
}

HRESULT MakeFactory(ComPtr<IDXGIFactory1>* factory) {
    const CreateFactoryFn create = Resolve().createFactory;
    if (!create) return E_NOTIMPL;
    return create(__uuidof(IDXGIFactory1),
                  reinterpret_cast<void**>(factory->ReleaseAndGetAddressOf()));
}

bool SameLuid(const LUID& a, const LUID& b) {
    return a.LowPart == b.LowPart && a.HighPart == b.HighPart;
}

bool IsHdr(IDXGIOutput* output) {
    ComPtr<IDXGIOutput6> output6;
    DXGI_OUTPUT_DESC1 desc = {};
    return SUCCEEDED(output->QueryInterface(IID_PPV_ARGS(&output6))) &&
           SUCCEEDED(output6->GetDesc1(&desc)) &&
           desc.ColorSpace == DXGI_COLOR_SPACE_RGB_FULL_G2084_NONE_P2020;
}

class RealPlatform : public DuplicationPlatform {
public:
    HRESULT ListOutputs(std::vector<DuplicationOutput>* outputs) override {
        outputs->clear();
        ComPtr<IDXGIFactory1> factory;
        HRESULT hr = MakeFactory(&factory);
        if (FAILED(hr)) return hr;
        ComPtr<IDXGIAdapter1> adapter;
        for (UINT a = 0; factory->EnumAdapters1(a, adapter.ReleaseAndGetAddressOf()) == S_OK; ++a) {
            DXGI_ADAPTER_DESC1 adapterDesc = {};
            if (FAILED(adapter->GetDesc1(&adapterDesc))) continue;
            ComPtr<IDXGIOutput> output;
            for (UINT o = 0; adapter->EnumOutputs(o, output.ReleaseAndGetAddressOf()) == S_OK;
                 ++o) {
                DXGI_OUTPUT_DESC desc = {};
                if (FAILED(output->GetDesc(&desc)) || !desc.AttachedToDesktop) continue;
                DuplicationOutput entry;
                entry.name = desc.DeviceName;
                entry.adapter = adapterDesc.AdapterLuid;
                entry.desktop = desc.DesktopCoordinates;
                entry.monitor = desc.Monitor;
                entry.hdr = IsHdr(output.Get());
                entry.output = output;
                outputs->push_back(std::move(entry));
            }
        }
        return S_OK;
    }

    HRESULT CreateDevice(const LUID& luid, ComPtr<ID3D11Device>* device) override {
        const CreateDeviceFn create = Resolve().createDevice;
        if (!create) return E_NOTIMPL;
        ComPtr<IDXGIFactory1> factory;
        HRESULT hr = MakeFactory(&factory);
        if (FAILED(hr)) return hr;
        ComPtr<IDXGIAdapter1> adapter;
        for (UINT a = 0; factory->EnumAdapters1(a, adapter.ReleaseAndGetAddressOf()) == S_OK; ++a) {
            DXGI_ADAPTER_DESC1 desc = {};
            if (FAILED(adapter->GetDesc1(&desc)) || !SameLuid(desc.AdapterLuid, luid)) continue;
            // The duplication's device must be made on the output's adapter.
            const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1,
                                                D3D_FEATURE_LEVEL_10_0};
            return create(adapter.Get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr,
                          D3D11_CREATE_DEVICE_BGRA_SUPPORT, levels, ARRAYSIZE(levels),
                          D3D11_SDK_VERSION, device->ReleaseAndGetAddressOf(), nullptr, nullptr);
        }
        return DXGI_ERROR_NOT_FOUND;
    }

    HRESULT Duplicate(const DuplicationOutput& output, ID3D11Device* device,
                      ComPtr<IDXGIOutputDuplication>* duplication) override {
        if (!output.output || !device) return E_INVALIDARG;
        ComPtr<IDXGIOutput5> output5;
        if (SUCCEEDED(output.output.As(&output5))) {
            const DXGI_FORMAT formats[] = {DXGI_FORMAT_R16G16B16A16_FLOAT,
                                           DXGI_FORMAT_B8G8R8A8_UNORM};
            const HRESULT hr = output5->DuplicateOutput1(device, 0, ARRAYSIZE(formats), formats,
                                                         duplication->ReleaseAndGetAddressOf());
            // Only a call the system lacks falls through to the older one.
            if (hr != E_NOTIMPL && hr != E_NOINTERFACE && hr != DXGI_ERROR_UNSUPPORTED) return hr;
        }
        ComPtr<IDXGIOutput1> output1;
        const HRESULT hr = output.output.As(&output1);
        if (FAILED(hr)) return hr;
        return output1->DuplicateOutput(device, duplication->ReleaseAndGetAddressOf());
    }

    ULONG SdrWhiteLevel(const DuplicationOutput& output) override {
        UINT32 pathCount = 0, modeCount = 0;
        if (GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS, &pathCount, &modeCount) !=
            ERROR_SUCCESS)
            return 0;
        std::vector<DISPLAYCONFIG_PATH_INFO> paths(pathCount);
        std::vector<DISPLAYCONFIG_MODE_INFO> modes(modeCount);
        if (QueryDisplayConfig(QDC_ONLY_ACTIVE_PATHS, &pathCount, paths.data(), &modeCount,
                               modes.data(), nullptr) != ERROR_SUCCESS)
            return 0;
        for (UINT32 i = 0; i < pathCount; ++i) {
            DISPLAYCONFIG_SOURCE_DEVICE_NAME source = {};
            source.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME;
            source.header.size = sizeof(source);
            source.header.adapterId = paths[i].sourceInfo.adapterId;
            source.header.id = paths[i].sourceInfo.id;
            if (DisplayConfigGetDeviceInfo(&source.header) != ERROR_SUCCESS ||
                output.name != source.viewGdiDeviceName)
                continue;
            DISPLAYCONFIG_SDR_WHITE_LEVEL white = {};
            white.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_SDR_WHITE_LEVEL;
            white.header.size = sizeof(white);
            white.header.adapterId = paths[i].targetInfo.adapterId;
            white.header.id = paths[i].targetInfo.id;
            if (DisplayConfigGetDeviceInfo(&white.header) != ERROR_SUCCESS) return 0;
            return white.SDRWhiteLevel;
        }
        return 0;
    }

    ULONGLONG NowMs() override { return GetTickCount64(); }
};

}  // namespace

DuplicationPlatform& RealDuplicationPlatform() {
    static RealPlatform platform;
    return platform;
}
