// The capture filter as a host gets it: the built module loaded with LoadLibrary and
// the filter created through its DllGetClassObject. Also the host-side steps every
// reliability test repeats: settings through IQVStatus, a format through
// IAMStreamConfig.
#pragma once

#include <windows.h>
#include <dshow.h>
#include <wrl/client.h>

#include <string>
#include <vector>

#include "QVScreenCapture.h"
#include "common/unique_resource.h"

using Microsoft::WRL::ComPtr;

class CaptureModule {
public:
    CaptureModule();   // loads ModulePath()
    ~CaptureModule();  // FreeLibrary, only if DllCanUnloadNow allows it
    CaptureModule(const CaptureModule&) = delete;
    CaptureModule& operator=(const CaptureModule&) = delete;

    bool Loaded() const { return m_module.valid(); }
    HMODULE Handle() const { return m_module.get(); }
    HRESULT CreateFilter(ComPtr<IBaseFilter>* filter) const;
    HRESULT CanUnloadNow() const;
    HRESULT SetHost(IUnknown* host) const;

private:
    using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    using CanUnloadNowFn = HRESULT(STDAPICALLTYPE*)();
    UniqueModule m_module;
    GetClassObjectFn m_getClassObject = nullptr;
    CanUnloadNowFn m_canUnloadNow = nullptr;
    PFN_QVSetHost m_setHost = nullptr;
};

// The filter's pin "Capture" and its two configuration interfaces.
struct CapturePin {
    ComPtr<IBaseFilter> filter;
    ComPtr<IPin> pin;
    ComPtr<IQVStatus> status;
    ComPtr<IAMStreamConfig> config;

    // Creates the filter and finds the pin and its interfaces.
    HRESULT Create(const CaptureModule& module);
    // settings for the desktop rectangle (0, 0, width, height) at that output size, hold off.
    HRESULT SetDesktopSettings(LONG width, LONG height, LONG drawCursor = 0);
    // A proper RGB24/RGB32 FORMAT_VideoInfo type of that size and frame time.
    HRESULT SetFormat(const GUID& subtype, LONG width, LONG height, REFERENCE_TIME frameTime);
    // Both, in the order a host uses: settings first, then the format. A build
    // without IAMStreamConfig::SetFormat (E_NOTIMPL) counts as configured: the
    // tests connect with the same type, which carries the format as well.
    HRESULT Configure(const GUID& subtype, LONG width, LONG height, REFERENCE_TIME frameTime);
    void Reset();
};

// Size of the desktop (primary monitor) in pixels.
SIZE DesktopSize();

// Bytes of one frame of the pin's layouts: RGB24 rows padded to 4 bytes.
long long FrameBytes(const GUID& subtype, LONG width, LONG height);

// Takes the reference clock out of a graph, so renderers pass samples on at once.
// Wine 8's system clock can hang the graph's final Release when its advise thread
// has only just started (seen about once in a hundred graphs); a test that makes
// many graphs and measures nothing against the clock runs without one.
HRESULT RemoveClock(IGraphBuilder* graph);

class PatternWindow;

// Empty when an RGB24 frame of width x height, grabbed unscaled from the pattern's
// top-left corner, shows the pattern's colour at a grid of points away from block
// edges; else the first mismatches ("at (10, 20): 0x102030, expected 0x405060").
std::string PatternMismatch(const std::vector<BYTE>& frame, LONG width, LONG height,
                            const PatternWindow& pattern);
