// A stand-in for QVScreenCapture.ax that a host loads the same way: exports
// DllGetClassObject for CLSID_QVScreenCapture and QVSetHost; its filter's pin
// "Capture" takes IQVStatus settings and an IAMStreamConfig format and then
// streams solid frames in real time. It logs every host-visible step to the host
// at level 1 (and misuse at level 5), so tests can check what a host did, in
// which order, without the real filter.
#include <windows.h>
#include <dshow.h>
#include <dvdmedia.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "QVScreenCapture.h"
#include "push_source.h"

namespace {

// Null until QVSetHost has run; up to then Log drops its text without a word.
IModuleHost* g_host = nullptr;  // owned reference
LONG g_locks = 0;

// Asks the host for its threshold on every call, so a change takes effect at once. Text below the
// threshold is dropped: with a threshold of 5 the level 1 steps vanish and only misuse is logged,
// with 1 both get through. If the host does not answer, nothing is logged.
void Log(DWORD level, const std::wstring& text) {
    if (!g_host) return;
    DWORD threshold = 5;
    if (FAILED(g_host->Exchange(CLSID_QVScreenCapture, CLSID_QVScreenCapture,
                                QV_EXCHANGE_LOG_THRESHOLD, &threshold, sizeof(threshold), 0)) ||
        level < threshold)
        return;
    // The exchange takes a writable buffer, hence the cast. The length is in characters and leaves
    // out the terminating zero.
    g_host->Exchange(CLSID_QVScreenCapture, CLSID_QVScreenCapture, QV_EXCHANGE_LOG_MESSAGE,
                     const_cast<wchar_t*>(text.c_str()), static_cast<LONG>(text.size()), 0);
}

// IQVStatus and IAMStreamConfig for the source's pin; lives as long as the module.
class CaptureFace : public IQVStatus, public IAMStreamConfig {
public:
    explicit CaptureFace(PushSource* source) : m_source(source) {}

    // Passes IUnknown and IPin on to the pin, so that both look like one COM object; that branch
    // returns at once because the pin's own call adds the reference. Other interfaces are refused
    // and not sent to the pin, since PushSourcePin::QueryOther asks this very method and the two
    // could call each other without end.
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (riid == IID_IQVStatus)
            *out = static_cast<IQVStatus*>(this);
        else if (riid == IID_IAMStreamConfig)
            *out = static_cast<IAMStreamConfig*>(this);
        else if (riid == IID_IUnknown || riid == IID_IPin)
            return m_source->Pin()->QueryInterface(riid, out);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    // Counts on the filter, so a host that holds only this interface still keeps the filter and
    // its pin alive. The face has no count that could delete it.
    STDMETHODIMP_(ULONG) AddRef() override { return m_source->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return m_source->Release(); }

    STDMETHODIMP GetStatus(void*, INT_PTR, LONG) override { return E_NOTIMPL; }
    // An ignored kind succeeds but does not count as settings: only a QV_STATUS_CAPTURE_SETTINGS
    // call is logged and sets the flag that SetFormat looks at.
    STDMETHODIMP SetStatus(const CaptureSettings* s, INT_PTR, LONG kind) override {
        if (!s) return E_POINTER;
        if (kind == QV_STATUS_IGNORED) return S_OK;
        if (kind != QV_STATUS_CAPTURE_SETTINGS) return E_UNEXPECTED;
        wchar_t text[256];
        swprintf(text, 256,
                 L"FakeCapture::SetStatus: source %ld,%ld,%ld,%ld dest %ld,%ld,%ld,%ld cursor %ld "
                 L"multi %ld hold %ld "
                 L"clicks %ld",
                 s->sourceRect.left, s->sourceRect.top, s->sourceRect.right, s->sourceRect.bottom,
                 s->destRect.left, s->destRect.top, s->destRect.right, s->destRect.bottom,
                 s->drawCursor, s->multiMonitor, s->hold, s->showClicks);
        Log(1, text);
        m_settings = true;
        return S_OK;
    }
    STDMETHODIMP QueryStatus(void*) override { return E_NOTIMPL; }

    STDMETHODIMP SetFormat(AM_MEDIA_TYPE* mt) override {
        if (!mt) return E_POINTER;
        // Wrong order is reported, not refused, so the host carries on and a test finds the misuse
        // in the log.
        if (!m_settings) Log(5, L"FakeCapture::SetFormat: called before the settings");
        // The size is checked before the cast, as a shorter block would be read past its end.
        // Other formats skip the log line and are left for SetType to turn down.
        if (mt->formattype == FORMAT_VideoInfo && mt->pbFormat &&
            mt->cbFormat >= sizeof(VIDEOINFOHEADER)) {
            const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
            wchar_t text[160];
            swprintf(text, 160, L"FakeCapture::SetFormat: %ldx%ld, %u bits, frame time %lld",
                     vih->bmiHeader.biWidth, vih->bmiHeader.biHeight, vih->bmiHeader.biBitCount,
                     static_cast<long long>(vih->AvgTimePerFrame));
            Log(1, text);
        }
        // The line above is logged before this call, so it records what the host asked for even
        // when SetType refuses it, for instance because the pin is already connected.
        return m_source->SetType(*mt);
    }
    STDMETHODIMP GetFormat(AM_MEDIA_TYPE** mt) override {
        if (mt) *mt = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP GetNumberOfCapabilities(int* count, int* size) override {
        if (!count || !size) return E_POINTER;
        *count = 1;
        *size = sizeof(VIDEO_STREAM_CONFIG_CAPS);
        return S_OK;
    }
    STDMETHODIMP GetStreamCaps(int, AM_MEDIA_TYPE** mt, BYTE*) override {
        if (mt) *mt = nullptr;
        return E_NOTIMPL;
    }

private:
    PushSource* m_source;  // borrowed: the filter whose pin this extends
    bool m_settings = false;
};

// One static object serves all callers. Its reference counts are constants, so no Release can
// destroy it, and QueryInterface has no count to raise.
class Factory : public IClassFactory {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
        *out = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    // Builds a source with a starting format, attaches the face to its pin and hands the caller
    // the only remaining reference.
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        AM_MEDIA_TYPE empty = {};
        VIDEOINFOHEADER vih = {};
        // 400000 units of 100 ns are 40 ms, or 25 frames a second. Width, height and sample size
        // stay zero until the host sets a format.
        vih.AvgTimePerFrame = 400000;
        vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        vih.bmiHeader.biPlanes = 1;
        vih.bmiHeader.biBitCount = 24;
        empty.majortype = MEDIATYPE_Video;
        empty.subtype = MEDIASUBTYPE_RGB24;
        empty.formattype = FORMAT_VideoInfo;
        empty.cbFormat = sizeof(vih);
        // Points at a local variable, which is enough because Create makes the source's own copy
        // before this method returns.
        empty.pbFormat = reinterpret_cast<BYTE*>(&vih);
        PushSource* source = nullptr;
        // INT_MAX frames amount to a stream without an end: the host has to stop it.
        HRESULT hr = PushSource::Create(empty, INT_MAX, &source);
        if (FAILED(hr)) return hr;
        // The face outlives the filter: freed with the process.
        auto* face = new (std::nothrow) CaptureFace(source);
        if (!face) {
            source->Release();
            return E_OUTOFMEMORY;
        }
        // The face inherits IUnknown twice, so the cast through IQVStatus picks one of the two;
        // without it the conversion would be ambiguous. The second argument makes the stream keep
        // real time.
        source->Personalize(QV_PIN_NAME, true, static_cast<IQVStatus*>(face));
        // A test of the host's own timeout makes the capture hang after N frames.
        wchar_t stall[16] = {};
        if (GetEnvironmentVariableW(L"QV_FAKE_CAPTURE_STALL_AFTER", stall, 16))
            source->StallAfter(_wtoi(stall));
        Log(1, L"FakeCapture: filter created");
        // The caller's reference is added first and the creating one dropped after it. If the
        // interface is refused, that Release is the last one and the filter goes away.
        hr = source->QueryInterface(riid, out);
        source->Release();
        return hr;
    }
    STDMETHODIMP LockServer(BOOL lock) override {
        if (lock)
            InterlockedIncrement(&g_locks);
        else
            InterlockedDecrement(&g_locks);
        return S_OK;
    }
};

Factory g_factory;

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    DllGetClassObject(REFCLSID clsid, REFIID riid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (clsid != CLSID_QVScreenCapture) return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(riid, out);
}

// Refuses to unload whatever the lock count says, because the factory, the host pointer and the
// faces live as long as the module.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    return S_FALSE;
}

// The first host stays: a later call returns S_OK and changes nothing. The host pointer must be
// set before the threshold is asked for and the first line is logged.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE QVSetHost(IUnknown* host, LONG) {
    if (!host) return E_POINTER;
    if (g_host) return S_OK;
    HRESULT hr = host->QueryInterface(IID_IModuleHost, reinterpret_cast<void**>(&g_host));
    if (FAILED(hr)) return hr;
    g_host->RegisterModule(L"Fake Capture Module", 9, CLSID_QVScreenCapture);
    // Keeps the value 5 if the host does not fill in its own.
    DWORD threshold = 5;
    g_host->Exchange(CLSID_QVScreenCapture, CLSID_QVScreenCapture, QV_EXCHANGE_LOG_THRESHOLD,
                     &threshold, sizeof(threshold), 0);
    Log(5, L"FakeCapture: host attached, threshold " + std::to_wstring(threshold));
    return S_OK;
}
