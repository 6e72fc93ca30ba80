// End to end through a real graph. The SampleGrabber's callback runs on the
// filter's streaming thread: it only stamps the arrival time and touches a few
// bytes, so it adds next to nothing to what is measured.
#include "graph_bench.h"

#include <dshow.h>
#include <qedit.h>
#include <wrl/client.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "QVScreenCapture.h"
#include "device/device_identity.h"
#include "device/device_settings.h"
#include "frame_task.h"

using Microsoft::WRL::ComPtr;

namespace {

// Wine's and Windows' stock filters; qedit.h declares their interfaces only.
const CLSID kClsidSampleGrabber = {
    0xC1F400A0, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
const CLSID kClsidNullRenderer = {
    0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};

// An HRESULT as eight hex digits, so E_NOTIMPL reads 0x80004001. The cast is there because HRESULT
// is signed while %lX takes an unsigned long.
std::string Hex(HRESULT hr) {
    char text[16];
    snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

// Releases a whole heap-allocated type: first what the struct points to, then the struct that
// holds those pointers. Not for a type on the stack, since the last call frees mt itself.
void FreeType(AM_MEDIA_TYPE* mt) {
    if (!mt) return;
    if (mt->cbFormat && mt->pbFormat) CoTaskMemFree(mt->pbFormat);
    if (mt->pUnk) mt->pUnk->Release();
    CoTaskMemFree(mt);
}

// A FORMAT_VideoInfo type with a zeroed format block of formatSize bytes, freed
// with FreeType.
AM_MEDIA_TYPE* NewVideoType(size_t formatSize) {
    auto* mt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!mt) return nullptr;
    *mt = {};
    // The format block is an allocation of its own. If it fails, the struct has to go here,
    // because the caller gets only null.
    mt->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(formatSize));
    if (!mt->pbFormat) {
        CoTaskMemFree(mt);
        return nullptr;
    }
    // CoTaskMemAlloc leaves memory uninitialised; zeroing makes every header field the caller does
    // not set read as 0.
    memset(mt->pbFormat, 0, formatSize);
    mt->cbFormat = static_cast<ULONG>(formatSize);
    mt->formattype = FORMAT_VideoInfo;
    return mt;
}

// Records the arrival of every sample. Lives on the stack of Run; the grabber
// holds it only while the graph exists.
class ArrivalRecorder : public ISampleGrabberCB {
public:
    // Both arrays get their full size up front, so SampleCB allocates nothing on the streaming
    // thread and a slot never moves while it is written.
    explicit ArrivalRecorder(size_t capacity) : m_times(capacity), m_probe(capacity) {}
    using Arrivals = std::vector<Arrival>;

    // Hands out the pointer without counting a reference, which fits the constant AddRef and
    // Release below.
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (riid == IID_IUnknown || riid == __uuidof(ISampleGrabberCB)) {
            *out = static_cast<ISampleGrabberCB*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Constant counts: Release never deletes the object. Its owner in MeasureSourceInGraph does,
    // after the graph's objects are gone.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    STDMETHODIMP SampleCB(double, IMediaSample* sample) override {
        // Taken before anything else, so the cost of reading the sample is not part of the arrival
        // time.
        const double now = NowMs();
        const size_t i = m_count.load(std::memory_order_relaxed);
        // Samples beyond the capacity are dropped and the count stays at the array size, so the
        // arrays are never overrun.
        if (i >= m_times.size()) return S_OK;
        m_times[i].ms = now;
        REFERENCE_TIME start = 0, stop = 0;
        // SUCCEEDED also lets through VFW_S_NO_STOP_TIME, so a sample with only a start time
        // counts as stamped.
        m_times[i].stamped = sample && SUCCEEDED(sample->GetTime(&start, &stop));
        m_times[i].start = start;
        BYTE* data = nullptr;
        uint64_t probe = 0;
        if (sample && SUCCEEDED(sample->GetPointer(&data)) && data) {
            // A sample that reports no actual length is probed over its whole buffer instead.
            const long size = sample->GetActualDataLength() > 0 ? sample->GetActualDataLength()
                                                                : sample->GetSize();
            // A sparse hash that depends on the order of the bytes: a 1280x720 RGB24 frame of
            // 2764800 bytes costs 676 reads. 4093 is a multiple of neither 3 nor 4, so the reads
            // move through the colour channels. Bytes that are all zero give a probe of exactly 0,
            // which the BLACK verdict relies on.
            for (long at = 0; at < size; at += 4093) probe = probe * 1099511628211ull + data[at];
        }
        m_probe[i] = probe;
        // Published last, with release order: whoever sees i + 1 through Count also sees slot i
        // complete. The load above can be relaxed because this callback is the only writer.
        m_count.store(i + 1, std::memory_order_release);
        return S_OK;
    }
    STDMETHODIMP BufferCB(double, BYTE*, long) override { return E_NOTIMPL; }

    size_t Count() const { return m_count.load(std::memory_order_acquire); }
    double Time(size_t i) const { return m_times[i].ms; }
    uint64_t Probe(size_t i) const { return m_probe[i]; }
    // Copies the filled slots only; the rest of m_times is unused reserve.
    Arrivals Recorded() const { return Arrivals(m_times.begin(), m_times.begin() + Count()); }

private:
    Arrivals m_times;
    std::vector<uint64_t> m_probe;
    std::atomic<size_t> m_count{0};
};

// Gives the first pin of that direction; Detach passes the reference on to the caller. When there
// is none, out is left untouched and the result is VFW_E_NOT_FOUND.
HRESULT FindPin(IBaseFilter* filter, PIN_DIRECTION direction, IPin** out) {
    ComPtr<IEnumPins> pins;
    HRESULT hr = filter->EnumPins(&pins);
    if (FAILED(hr)) return hr;
    ComPtr<IPin> pin;
    // The end of the list comes back as S_FALSE, which is a success code, so the test has to be
    // against S_OK and not SUCCEEDED.
    while (pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION d;
        if (SUCCEEDED(pin->QueryDirection(&d)) && d == direction) {
            *out = pin.Detach();
            return S_OK;
        }
        pin.Reset();
    }
    return VFW_E_NOT_FOUND;
}

// The frame time that gives the filter a timer period of 1000 / fps ms (truncated,
// as the filter divides by 10000).
REFERENCE_TIME FrameTimeFor(int fps) {
    // In units of 100 ns: 30 fps gives 333333, which is a timer period of 33 ms, while the exact
    // frame time stays 33.3333 ms. fps must not be 0.
    return 10000000 / fps;
}

}  // namespace

// The default case reads "1280x720 RGB24 DC @25 fps"; the length of the window is not part of the
// name.
std::string GraphCaseName(const GraphCase& c) {
    char text[96];
    snprintf(text, sizeof(text), "%dx%d %s %s @%d fps%s", c.width, c.height,
             c.rgb32 ? "RGB32" : "RGB24", c.multiMonitor ? "lock" : "DC", c.fps,
             c.cursor ? " cursor" : "");
    return text;
}

GraphBench::~GraphBench() {
    // The module stays loaded: COM may still hold objects of it until CoUninitialize.
}

// Makes a filter straight from the module's class factory, so no registration is needed. The
// module is loaded on the first call and kept in m_module; a failed load leaves that null, and the
// next call tries again. The caller owns the reference it gets.
HRESULT GraphBench::CreateFilter(REFCLSID clsid, IBaseFilter** filter) {
    if (!m_module) {
        m_module = LoadLibraryW(m_modulePath.c_str());
        if (!m_module) return HRESULT_FROM_WIN32(GetLastError());
    }
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    auto get = reinterpret_cast<GetClassObject>(
        reinterpret_cast<void*>(GetProcAddress(m_module, "DllGetClassObject")));
    if (!get) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    ComPtr<IClassFactory> factory;
    HRESULT hr = get(clsid, IID_IClassFactory, reinterpret_cast<void**>(factory.GetAddressOf()));
    if (FAILED(hr)) return hr;
    return factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(filter));
}

// A dry run of the first steps of Run: create the filter, find its pin, ask for the interfaces.
// Everything made here is released on return, and why is written only on failure.
HRESULT GraphBench::Probe(std::string* why) {
    ComPtr<IBaseFilter> filter;
    HRESULT hr = CreateFilter(CLSID_QVScreenCapture, &filter);
    if (FAILED(hr)) {
        *why = "creating the filter through DllGetClassObject failed: " + Hex(hr);
        return hr;
    }
    ComPtr<IPin> pin;
    hr = filter->FindPin(QV_PIN_NAME, &pin);
    if (FAILED(hr)) {
        *why = "the filter has no pin \"Capture\": " + Hex(hr);
        return hr;
    }
    ComPtr<IQVStatus> status;
    ComPtr<IAMStreamConfig> config;
    // The || stops at the first failure, so hr holds the code of the interface that is lacking.
    if (FAILED(hr = pin.As(&status)) || FAILED(hr = pin.As(&config))) {
        *why = "the pin lacks IQVStatus or IAMStreamConfig: " + Hex(hr);
        return hr;
    }
    return S_OK;
}

// Builds the graph, lets the recorder fill while this thread sleeps, and works out the figures
// only after the graph has stopped. Each early return goes through fail, so the result then has
// ran false and says in error which step broke.
GraphResult MeasureSourceInGraph(IBaseFilter* source, IPin* out, const AM_MEDIA_TYPE* mt,
                                 int periodMs, double seconds, const ProcessCounters& counters) {
    GraphResult r;
    r.periodMs = periodMs;
    // Without a complete VIDEOINFOHEADER frameMs stays 0, and the figures that rest on the exact
    // frame time are left out below.
    if (mt && mt->pbFormat && mt->cbFormat >= sizeof(VIDEOINFOHEADER))
        r.frameMs = static_cast<double>(
                        reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat)->AvgTimePerFrame) /
                    10000.0;
    auto fail = [&](const char* step, HRESULT hr) {
        r.error = std::string(step) + ": " + Hex(hr);
        return r;
    };
    // Declared before the graph's objects so that it outlives them: the grabber
    // releases its callback only when it is destroyed.
    const size_t capacity =
        static_cast<size_t>((seconds + 5) * 1000.0 / (periodMs > 0 ? periodMs : 1)) + 64;
    // With 10 seconds and a 40 ms period the capacity is 15000 / 40 + 64 = 439 slots, against
    // about 275 samples in the 11 s the graph runs.
    std::unique_ptr<ArrivalRecorder> recorderOwner(new ArrivalRecorder(capacity));
    ArrivalRecorder& recorder = *recorderOwner;

    ComPtr<IBaseFilter> grabberFilter, renderer;
    ComPtr<IGraphBuilder> graph;
    // COM must already be initialised on the calling thread; nothing in this function does it.
    HRESULT hr =
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&graph));
    if (FAILED(hr)) return fail("create FilterGraph", hr);
    hr = CoCreateInstance(kClsidSampleGrabber, nullptr, CLSCTX_INPROC_SERVER,
                          IID_PPV_ARGS(&grabberFilter));
    if (FAILED(hr)) return fail("create SampleGrabber", hr);
    hr = CoCreateInstance(kClsidNullRenderer, nullptr, CLSCTX_INPROC_SERVER,
                          IID_PPV_ARGS(&renderer));
    if (FAILED(hr)) return fail("create NullRenderer", hr);
    if (FAILED(hr = graph->AddFilter(source, L"Capture source"))) return fail("add source", hr);
    if (FAILED(hr = graph->AddFilter(grabberFilter.Get(), L"Sample grabber")))
        return fail("add grabber", hr);
    if (FAILED(hr = graph->AddFilter(renderer.Get(), L"Null renderer")))
        return fail("add renderer", hr);

    ComPtr<ISampleGrabber> grabber;
    if (FAILED(hr = grabberFilter.As(&grabber))) return fail("ISampleGrabber", hr);
    // Only the major type is set; the empty subtype lets the grabber take whatever video subtype
    // the source is connected with.
    AM_MEDIA_TYPE want = {};
    want.majortype = MEDIATYPE_Video;
    grabber->SetMediaType(&want);
    // No copy of each sample into the grabber's own buffer, which would add to the measured CPU
    // time.
    grabber->SetBufferSamples(FALSE);
    // One-shot mode would end the stream after the first sample.
    grabber->SetOneShot(FALSE);
    // 0 selects SampleCB, which gets the sample itself and so its time stamps; 1 would select
    // BufferCB.
    if (FAILED(hr = grabber->SetCallback(&recorder, 0))) return fail("SetCallback", hr);

    ComPtr<IPin> grabberIn, grabberOut, rendererIn;
    if (FAILED(hr = FindPin(grabberFilter.Get(), PINDIR_INPUT, &grabberIn)))
        return fail("grabber input", hr);
    if (FAILED(hr = FindPin(grabberFilter.Get(), PINDIR_OUTPUT, &grabberOut)))
        return fail("grabber output", hr);
    if (FAILED(hr = FindPin(renderer.Get(), PINDIR_INPUT, &rendererIn)))
        return fail("renderer input", hr);
    // The imposed type itself: left to negotiation the pin offers RGB24 first.
    if (FAILED(hr = graph->ConnectDirect(out, grabberIn.Get(), mt)))
        return fail("connect source", hr);
    AM_MEDIA_TYPE connected = {};
    if (mt && SUCCEEDED(out->ConnectionMediaType(&connected))) {
        const bool same = connected.subtype == mt->subtype;
        // ConnectionMediaType fills in a copy whose format block and pUnk belong to the caller.
        // FreeType would not do, as this struct is on the stack. The comparison comes first, and
        // the release happens whatever its outcome.
        if (connected.cbFormat && connected.pbFormat) CoTaskMemFree(connected.pbFormat);
        if (connected.pUnk) connected.pUnk->Release();
        // Otherwise the figures of one pixel format would be reported under the name of another.
        if (!same) return fail("connected with another subtype than imposed", E_UNEXPECTED);
    }
    // With no type given, the grabber and the renderer settle it between themselves.
    if (FAILED(hr = graph->ConnectDirect(grabberOut.Get(), rendererIn.Get(), nullptr)))
        return fail("connect renderer", hr);

    // No clock: the renderer must not hold samples back to their stamps, so the
    // arrivals show the source's own pacing.
    ComPtr<IMediaFilter> graphFilter;
    if (SUCCEEDED(graph.As(&graphFilter))) graphFilter->SetSyncSource(nullptr);

    ComPtr<IMediaControl> control;
    if (FAILED(hr = graph.As(&control))) return fail("IMediaControl", hr);
    // S_FALSE, meaning that the filters are still changing state, passes as success; the warm-up
    // gives them time to finish.
    if (FAILED(hr = control->Run())) return fail("Run", hr);

    const double warmupMs = 1000;
    // Arrivals during the warm-up are recorded and end up in r.arrivals, but lie before
    // windowStart and so enter none of the figures.
    Sleep(static_cast<DWORD>(warmupMs));
    const double windowStart = NowMs();
    const CounterSample before = counters.Sample();
    Sleep(static_cast<DWORD>(seconds * 1000));
    // Sleep may overrun, so the window is as long as the clock says and not as long as was asked.
    const double windowEnd = NowMs();
    const CounterSample after = counters.Sample();
    // Stop comes before the recorder is read, so that no more samples come in. Then the grabber
    // lets go of the callback, and the source leaves the graph, which disconnects it.
    control->Stop();
    grabber->SetCallback(nullptr, 0);
    graph->RemoveFilter(source);
    const size_t n = recorder.Count();
    std::vector<double> intervals, deviations;
    // first == n means that no arrival has been found in the window yet; last has a meaning only
    // once first has moved.
    size_t first = n, last = 0;
    for (size_t i = 0; i < n; ++i) {
        const double t = recorder.Time(i);
        if (t < windowStart || t > windowEnd) continue;
        if (first == n) first = i;
        last = i;
        ++r.frames;
        // An interval counts only when both its ends lie in the window, so 250 frames give 249
        // intervals.
        if (i > 0 && recorder.Time(i - 1) >= windowStart) {
            const double d = t - recorder.Time(i - 1);
            intervals.push_back(d);
            // The absolute difference: with a 40 ms period, intervals of 43 and 37 ms both deviate
            // by 3.
            deviations.push_back(d > r.periodMs ? d - r.periodMs : r.periodMs - d);
        }
    }
    // Lateness against the exact grid: arrival i is due i frame times after the
    // earliest anchor any arrival allows; a skipped slot shows as a frame time more.
    if (r.frameMs > 0 && first < n) {
        // With a 40 ms frame time, arrivals at 1005, 1040 and 1080 give offsets of 1005, 1000 and
        // 1000. The anchor is then 1000 and the latenesses are 5, 0 and 0: a late first frame does
        // not make the others look early, and no lateness is negative.
        std::vector<double> offsets;
        double anchor = 1e300;
        for (size_t i = first; i <= last; ++i) {
            const double offset = recorder.Time(i) - static_cast<double>(i - first) * r.frameMs;
            offsets.push_back(offset);
            if (offset < anchor) anchor = offset;
        }
        for (double& o : offsets) o -= anchor;
        r.lateness = Summarize(offsets);
    }
    // Set even when no frame came; the error at the end tells that case apart.
    r.ran = true;
    r.arrivals = recorder.Recorded();
    r.windowStartMs = windowStart;
    r.windowEndMs = windowEnd;
    r.windowMs = windowEnd - windowStart;
    // Share of the exact grid, where tickShare below uses the whole-millisecond period. At 30 fps,
    // 300 frames in 10 s fill all 300 slots here, but only 0.99 of the 303 ticks of 33 ms.
    if (r.frameMs > 0) r.deliveredShare = r.frames / (r.windowMs / r.frameMs);
    r.rate = r.frames * 1000.0 / r.windowMs;
    r.tickShare = r.periodMs > 0 ? r.frames / (r.windowMs / r.periodMs) : 0;
    r.interval = Summarize(intervals);
    r.jitterP95 = Percentile(deviations, 95);
    // Guards the divisions by the frame count. Without fault counters faultsPerFrame keeps its -1,
    // so unknown differs from none.
    if (r.frames > 0) {
        r.cpuMsPerFrame = (after.cpu100ns - before.cpu100ns) / 10000.0 / r.frames;
        if (counters.HasFaults())
            r.faultsPerFrame = double(after.pageFaults - before.pageFaults) / r.frames;
    }
    // Judges the picture by the probes in the window: BLACK when every one is 0, live when two
    // neighbours differ, static otherwise, which includes a window with a single frame.
    bool changed = false, nonZero = false;
    for (size_t i = first; r.frames > 0 && i <= last; ++i) {
        if (recorder.Probe(i)) nonZero = true;
        if (i > first && recorder.Probe(i) != recorder.Probe(i - 1)) changed = true;
    }
    r.content = r.frames == 0 ? "-" : !nonZero ? "BLACK" : changed ? "live" : "static";
    if (r.frames == 0) r.error = "no frame arrived in the window";
    return r;
}

// Configures the filter in order: capture settings, then format, then the connection made in
// MeasureSourceInGraph. Its own r serves only for early failures and for the note.
GraphResult GraphBench::Run(const GraphCase& c, const ProcessCounters& counters) {
    GraphResult r;
    auto fail = [&](const char* step, HRESULT hr) {
        r.error = std::string(step) + ": " + Hex(hr);
        return r;
    };
    const REFERENCE_TIME frameTime = FrameTimeFor(c.fps);
    r.periodMs = static_cast<int>(frameTime / 10000);

    ComPtr<IBaseFilter> source;
    HRESULT hr = CreateFilter(CLSID_QVScreenCapture, &source);
    if (FAILED(hr)) return fail("create filter", hr);
    ComPtr<IPin> capture;
    if (FAILED(hr = source->FindPin(QV_PIN_NAME, &capture))) return fail("find pin Capture", hr);
    ComPtr<IQVStatus> status;
    if (FAILED(hr = capture.As(&status))) return fail("IQVStatus", hr);
    CaptureSettings settings = {};
    // Source and destination have the same size, so the case asks for no scaling.
    settings.sourceRect = {0, 0, c.width, c.height};
    settings.destRect = {0, 0, c.width, c.height};
    settings.multiMonitor = c.multiMonitor ? 1 : 0;
    settings.drawCursor = c.cursor ? 1 : 0;
    settings.hold = 0;
    if (FAILED(hr = status->SetStatus(&settings, 0, QV_STATUS_CAPTURE_SETTINGS)))
        return fail("SetStatus", hr);

    // The format goes in through IAMStreamConfig, as a host imposes it; the same
    // type is then given to the connection, which also carries it to a pin whose
    // IAMStreamConfig cannot take it.
    ComPtr<IAMStreamConfig> config;
    // The result is not checked here: a null config turns into E_NOINTERFACE below, which is one
    // of the accepted answers.
    capture.As(&config);
    std::unique_ptr<AM_MEDIA_TYPE, void (*)(AM_MEDIA_TYPE*)> mt(nullptr, FreeType);
    AM_MEDIA_TYPE* rawType = nullptr;
    HRESULT formatHr = config ? config->GetFormat(&rawType) : E_NOINTERFACE;
    if (SUCCEEDED(formatHr) && rawType) mt.reset(rawType);
    if (!mt || mt->formattype != FORMAT_VideoInfo || mt->cbFormat < sizeof(VIDEOINFOHEADER) ||
        !mt->pbFormat) {
        // The pin gave no usable type, so one is built from zeroes. formatHr keeps what GetFormat
        // answered and still decides whether SetFormat is tried.
        mt.reset(NewVideoType(sizeof(VIDEOINFO)));
        if (!mt) return fail("allocate a media type", E_OUTOFMEMORY);
    }
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat);
    const int bytesPerPixel = c.rgb32 ? 4 : 3;
    // DIB rows are padded to a multiple of 4 bytes: 1366 pixels in RGB24 take 4098 bytes, so the
    // stride is 4100. In RGB32 the rounding changes nothing.
    const DWORD stride = (static_cast<DWORD>(c.width) * bytesPerPixel + 3) & ~3u;
    mt->majortype = MEDIATYPE_Video;
    mt->subtype = c.rgb32 ? MEDIASUBTYPE_RGB32 : MEDIASUBTYPE_RGB24;
    mt->bFixedSizeSamples = TRUE;
    mt->bTemporalCompression = FALSE;
    vih->AvgTimePerFrame = frameTime;
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biWidth = c.width;
    // A positive height means rows stored bottom-up.
    vih->bmiHeader.biHeight = c.height;
    vih->bmiHeader.biPlanes = 1;
    vih->bmiHeader.biBitCount = static_cast<WORD>(bytesPerPixel * 8);
    vih->bmiHeader.biCompression = BI_RGB;
    vih->bmiHeader.biSizeImage = stride * static_cast<DWORD>(c.height);
    vih->rcSource = settings.destRect;
    vih->rcTarget = settings.destRect;
    mt->lSampleSize = vih->bmiHeader.biSizeImage;
    // A success code here implies that config exists. After this line formatHr holds the answer of
    // GetFormat or of SetFormat, whichever was the last one asked.
    if (SUCCEEDED(formatHr)) formatHr = config->SetFormat(mt.get());
    if (formatHr == E_NOTIMPL || formatHr == E_NOINTERFACE) {
        r.note =
            "IAMStreamConfig answered " + Hex(formatHr) + ": the type was given at connection only";
    } else if (FAILED(formatHr)) {
        return fail("SetFormat", formatHr);
    }

    GraphResult measured = MeasureSourceInGraph(source.Get(), capture.Get(), mt.get(), r.periodMs,
                                                c.seconds, counters);
    // MeasureSourceInGraph starts from a fresh result, so the note has to be carried over.
    measured.note = r.note;
    return measured;
}

namespace {

// The device's Region value for the length of a run; the user's value (or its
// absence) comes back afterwards.
class ScopedDeviceRegion {
public:
    // Opens the key, or creates it, reads the present value and only then writes the new one. On
    // failure m_key stays null, Ok is false and the destructor changes nothing.
    explicit ScopedDeviceRegion(const std::wstring& region) {
        if (RegCreateKeyExW(HKEY_CURRENT_USER, kDeviceSettingsKey, 0, nullptr, 0,
                            KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &m_key,
                            nullptr) != ERROR_SUCCESS) {
            m_key = nullptr;
            return;
        }
        wchar_t saved[128] = {};
        // One wchar_t is held back, because the registry may return a string without its
        // terminator; the zeroed last element then ends it.
        DWORD bytes = sizeof(saved) - sizeof(wchar_t), type = 0;
        m_had = RegQueryValueExW(m_key, device_value::kRegion, nullptr, &type,
                                 reinterpret_cast<BYTE*>(saved), &bytes) == ERROR_SUCCESS &&
                type == REG_SZ;
        if (m_had) m_saved = saved;
        Write(region);
    }
    ~ScopedDeviceRegion() {
        if (!m_key) return;
        if (m_had) {
            Write(m_saved);
        } else {
            RegDeleteValueW(m_key, device_value::kRegion);
        }
        RegCloseKey(m_key);
    }
    bool Ok() const { return m_key != nullptr; }

private:
    // REG_SZ data is counted in bytes and includes the terminator: "0,0,1280,720" has 12
    // characters and is written as 26 bytes.
    void Write(const std::wstring& text) {
        RegSetValueExW(m_key, device_value::kRegion, 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
    HKEY m_key = nullptr;
    bool m_had = false;
    std::wstring m_saved;
};

}  // namespace

GraphResult GraphBench::RunDevice(const GraphCase& c, const ProcessCounters& counters) {
    GraphResult r;
    auto fail = [&](const char* step, HRESULT hr) {
        r.error = std::string(step) + ": " + Hex(hr);
        return r;
    };
    const REFERENCE_TIME frameTime = FrameTimeFor(c.fps);
    r.periodMs = static_cast<int>(frameTime / 10000);
    // The device reads its settings when it is made.
    ScopedDeviceRegion region(L"0,0," + std::to_wstring(c.width) + L"," +
                              std::to_wstring(c.height));
    if (!region.Ok()) return fail("device settings key", E_ACCESSDENIED);
    // Declared after region and so released before it: the user's value comes back only once the
    // device is gone, on the early returns too.
    ComPtr<IBaseFilter> source;
    HRESULT hr = CreateFilter(CLSID_QVScreenCaptureDevice, &source);
    if (FAILED(hr)) return fail("create device", hr);
    ComPtr<IPin> out;
    if (FAILED(hr = FindPin(source.Get(), PINDIR_OUTPUT, &out))) return fail("device pin", hr);
    ComPtr<IAMStreamConfig> config;
    if (FAILED(hr = out.As(&config))) return fail("IAMStreamConfig", hr);
    AM_MEDIA_TYPE* raw = nullptr;
    if (FAILED(hr = config->GetFormat(&raw)) || !raw) return fail("GetFormat", hr);
    std::unique_ptr<AM_MEDIA_TYPE, void (*)(AM_MEDIA_TYPE*)> mt(raw, FreeType);
    // No type is built as a substitute here, unlike in Run: a device that offers no video format
    // ends the case.
    if (mt->formattype != FORMAT_VideoInfo || mt->cbFormat < sizeof(VIDEOINFOHEADER))
        return fail("GetFormat gave no VIDEOINFOHEADER", E_UNEXPECTED);
    // As a client sets it: size, pixel format and rate; the device sizes the rest.
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat);
    mt->subtype = c.rgb32 ? MEDIASUBTYPE_RGB32 : MEDIASUBTYPE_RGB24;
    vih->bmiHeader.biBitCount = c.rgb32 ? 32 : 24;
    vih->bmiHeader.biWidth = c.width;
    vih->bmiHeader.biHeight = c.height;
    vih->AvgTimePerFrame = frameTime;
    if (FAILED(hr = config->SetFormat(mt.get()))) return fail("device SetFormat", hr);
    // Read back, so that the connection gets the type as the device completed it, with its sizes.
    // mt still owns the first type, so raw is cleared before it is used again.
    raw = nullptr;
    if (FAILED(hr = config->GetFormat(&raw)) || !raw) return fail("GetFormat after SetFormat", hr);
    // Frees the first type, and vih points into it: do not use vih after this.
    mt.reset(raw);
    return MeasureSourceInGraph(source.Get(), out.Get(), mt.get(), r.periodMs, c.seconds, counters);
}
