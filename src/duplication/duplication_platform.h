// What Desktop Duplication needs from the system, behind one seam so a test can
// hand out scripted duplications with real textures: the outputs, a device per
// adapter, the duplication of an output, its SDR white level and a clock.
// dxgi.dll and d3d11.dll are loaded at the first call, so the module loads
// where they are missing.
#pragma once

#include <windows.h>

#include <d3d11.h>
#include <dxgi1_2.h>
#include <wrl/client.h>

#include <string>
#include <vector>

// One output of one adapter, as the desktop lays it out.
struct DuplicationOutput {
    std::wstring name;  // the GDI device name, \\.\DISPLAY1
    LUID adapter = {};
    RECT desktop = {};  // its place on the virtual desktop, upright
    HMONITOR monitor = nullptr;
    bool hdr = false;  // its colour space is HDR10 (ST 2084): frames come as scRGB FP16
    Microsoft::WRL::ComPtr<IDXGIOutput> output;  // the real platform's; null from a double
};

class DuplicationPlatform {
public:
    virtual ~DuplicationPlatform() = default;
    // The outputs attached to the desktop, adapter by adapter. A failure means
    // the route cannot be had on this system.
    virtual HRESULT ListOutputs(std::vector<DuplicationOutput>* outputs) = 0;
    virtual HRESULT CreateDevice(const LUID& adapter,
                                 Microsoft::WRL::ComPtr<ID3D11Device>* device) = 0;
    // IDXGIOutput5::DuplicateOutput1 (B8G8R8A8 and FP16) where the output has it,
    // else IDXGIOutput1::DuplicateOutput. Called in per-monitor DPI awareness.
    virtual HRESULT Duplicate(const DuplicationOutput& output, ID3D11Device* device,
                              Microsoft::WRL::ComPtr<IDXGIOutputDuplication>* duplication) = 0;
    // The output's SDR white level in DisplayConfig's units (1/1000 of 80 nits);
    // 0 when it cannot be had.
    virtual ULONG SdrWhiteLevel(const DuplicationOutput& output) = 0;
    // Milliseconds of a steady clock.
    virtual ULONGLONG NowMs() = 0;
};

DuplicationPlatform& RealDuplicationPlatform();
