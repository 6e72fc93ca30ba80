// QVScreenCapture.h: what a host application needs to drive the Quorvel Screen
// Capture filter (QVScreenCapture.ax). C++; mingw-w64 and MSVC. The module is
// built against this same header, so the two views cannot drift apart.
//
// Typical use:
//   1. CoCreateInstance(CLSID_QVScreenCapture, ..., IID_IBaseFilter, ...)
//      (or DllGetClassObject on a module loaded with LoadLibrary);
//   2. find the output pin "Capture", QueryInterface it for IQVStatus and pass a
//      CaptureSettings record with hold = 0 through SetStatus(..., 0,
//      QV_STATUS_CAPTURE_SETTINGS);
//   3. optionally impose a format with IAMStreamConfig::SetFormat: its size is the
//      output size, the source rectangle is scaled into it (without step 2 the
//      source is the primary monitor), and the pin offers that type first; frame
//      times outside 10 ms .. 10 s are refused (VFW_E_INVALIDMEDIATYPE);
//   4. connect the pin downstream and run the graph. While connected, the output
//      size and subtype stay: a change is refused with VFW_E_WRONG_STATE, while a
//      new source rectangle of the same output size (a pan) and a new frame time
//      are taken.
#ifndef QVSCREENCAPTURE_H
#define QVSCREENCAPTURE_H

#include <windows.h>
#include <unknwn.h>

#include <cstddef>

// The filter's COM class. {08A6161E-5880-4EBB-B3F7-7F93A07AF306}
inline constexpr CLSID CLSID_QVScreenCapture = {
    0x08a6161e, 0x5880, 0x4ebb, {0xb3, 0xf7, 0x7f, 0x93, 0xa0, 0x7a, 0xf3, 0x06}};

// The capture pin's settings interface. {52DEC066-1C86-4425-AF9B-283EFCF30A22}
inline constexpr IID IID_IQVStatus = {
    0x52dec066, 0x1c86, 0x4425, {0xaf, 0x9b, 0x28, 0x3e, 0xfc, 0xf3, 0x0a, 0x22}};

// The host interface that QVSetHost looks for. {67EF1722-CF23-462D-B8B7-F21ED728818E}
inline constexpr IID IID_IModuleHost = {
    0x67ef1722, 0xcf23, 0x462d, {0xb8, 0xb7, 0xf2, 0x1e, 0xd7, 0x28, 0x81, 0x8e}};

// Friendly name of the filter, as registered.
#define QV_FILTER_NAME L"Quorvel Screen Capture"
// Name of the filter's single output pin.
#define QV_PIN_NAME L"Capture"

// The record passed to IQVStatus::SetStatus with kind QV_STATUS_CAPTURE_SETTINGS.
// A switch is on only when its field holds exactly 1.
struct CaptureSettings {
    RECT sourceRect;     // desktop rectangle to capture, in desktop coordinates; what
                         // lies off the desktop is black
    RECT destRect;       // its size is the frame size (its position is ignored)
    LONG drawCursor;     // 1 = draw the mouse cursor into the frames
    LONG multiMonitor;   // 1 = capture from the monitor holding sourceRect
    LONG hold;           // 1 = capture nothing
    LONG showClicks;     // 1 = mark left-button presses with a ring
};
static_assert(sizeof(CaptureSettings) == 48, "CaptureSettings crosses the interface as 48 bytes");
static_assert(offsetof(CaptureSettings, sourceRect) == 0, "CaptureSettings layout");
static_assert(offsetof(CaptureSettings, destRect) == 16, "CaptureSettings layout");
static_assert(offsetof(CaptureSettings, drawCursor) == 32, "CaptureSettings layout");
static_assert(offsetof(CaptureSettings, multiMonitor) == 36, "CaptureSettings layout");
static_assert(offsetof(CaptureSettings, hold) == 40, "CaptureSettings layout");
static_assert(offsetof(CaptureSettings, showClicks) == 44, "CaptureSettings layout");

// Values of the kind argument of IQVStatus::SetStatus.
enum : LONG {
    QV_STATUS_IGNORED = 1,            // accepted and ignored
    QV_STATUS_CAPTURE_SETTINGS = 2,   // the record is a CaptureSettings
};

// Kinds of IModuleHost::Exchange calls that the module makes.
enum : LONG {
    QV_EXCHANGE_LOG_MESSAGE = 1,      // data: wide text; size: its length in characters
    QV_EXCHANGE_LOG_THRESHOLD = 2,    // data: a DWORD preset to 5 that the host overwrites; size: 4
};

// Log levels the module uses; a message is sent when level >= the host's threshold.
enum : DWORD {
    QV_LOG_TRACE = 1,          // object life and streaming steps
    QV_LOG_PERIOD_BOUND = 3,   // a frame period that hit a bound
    QV_LOG_TIME_MOVED = 4,     // a moved sample time
    QV_LOG_FAILURE = 5,        // failures
};

#if defined(_MSC_VER)
#define QV_INTERFACE(iid) struct __declspec(uuid(iid)) __declspec(novtable)
#else
#define QV_INTERFACE(iid) struct DECLSPEC_NOVTABLE
#endif

// Capture settings on the output pin. Slot order is fixed.
QV_INTERFACE("52DEC066-1C86-4425-AF9B-283EFCF30A22") IQVStatus : public IUnknown {
    // Not implemented: answers E_NOTIMPL.
    virtual HRESULT STDMETHODCALLTYPE GetStatus(void* data, INT_PTR param, LONG kind) = 0;
    // kind 2: applies *settings, or refuses them and changes nothing: E_INVALIDARG for
    // an empty or inverted rectangle or an output larger than 7680 x 5120,
    // VFW_E_WRONG_STATE for another output size while the pin is connected;
    // kind 1: S_OK, ignored; other kinds: E_UNEXPECTED.
    virtual HRESULT STDMETHODCALLTYPE SetStatus(const CaptureSettings* settings, INT_PTR reserved,
                                                LONG kind) = 0;
    // Not implemented: answers E_NOTIMPL.
    virtual HRESULT STDMETHODCALLTYPE QueryStatus(void* data) = 0;
};

// Implemented by the host application and handed to QVSetHost. Slot order is fixed;
// the module never calls slot 4.
//
// What a host may do from its methods: RegisterModule and the first threshold query
// run on the thread that calls QVSetHost; every later Exchange runs on a log thread
// of the module, which holds no lock of the module. From any of them a host may
// call the module's objects (IQVStatus, IAMStreamConfig, the filter and its graph,
// Stop included) without deadlock. Messages arrive one at a time, in the order they
// were logged, shortly after. The threshold is asked when the host attaches and
// about once a second while the module logs; a new threshold applies from the next
// query. A callback must not wait for a message that only a later callback would
// deliver; messages logged in the last moments before the process ends may be lost.
QV_INTERFACE("67EF1722-CF23-462D-B8B7-F21ED728818E") IModuleHost : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE RegisterModule(LPCWSTR name, LONG number, GUID module) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unused() = 0;
    virtual HRESULT STDMETHODCALLTYPE Exchange(GUID from, GUID to, LONG kind, void* data,
                                               LONG size, LONG reserved) = 0;
};

#ifdef __CRT_UUID_DECL
__CRT_UUID_DECL(IQVStatus, 0x52dec066, 0x1c86, 0x4425, 0xaf, 0x9b, 0x28, 0x3e, 0xfc, 0xf3, 0x0a, 0x22)
__CRT_UUID_DECL(IModuleHost, 0x67ef1722, 0xcf23, 0x462d, 0xb8, 0xb7, 0xf2, 0x1e, 0xd7, 0x28, 0x81, 0x8e)
#endif

// Attaches the host (an object offering IModuleHost) to the module. The first host
// stays; later calls answer S_OK and change nothing. An object whose QueryInterface
// gives no IModuleHost is refused with its failure, or E_NOINTERFACE. The second
// argument is ignored.
extern "C" HRESULT STDAPICALLTYPE QVSetHost(IUnknown* host, LONG reserved);
typedef HRESULT(STDAPICALLTYPE* PFN_QVSetHost)(IUnknown* host, LONG reserved);

#endif  // QVSCREENCAPTURE_H
