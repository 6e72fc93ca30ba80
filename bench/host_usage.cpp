// What a host process holds while the capture filter streams, and whether Run,
// Pause and Stop in quick succession really restart the stream each time. The
// filter -> SampleGrabber -> NullRenderer, without a clock, as a recorder runs it.
// Under Wine the process's figures come from its Linux /proc entry (Wine answers
// GetProcessMemoryInfo and GetProcessHandleCount with 0): private bytes are the
// private pages of smaps_rollup, handles the Unix file descriptors. Prints a
// markdown table to stdout.
//
// Usage: qv_host_usage.exe [--size WxH] [--fps N] [--marks S,S,...] [--storm CYCLES]
#include <windows.h>
#include <dshow.h>
#include <qedit.h>
#include <wrl/client.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "QVScreenCapture.h"
#include "proc_counters.h"

using Microsoft::WRL::ComPtr;

namespace {

const CLSID kSampleGrabber = {
    0xC1F400A0, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
const CLSID kNullRenderer = {
    0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};

// Counts the samples and the stream starts (a run's first sample is stamped 0).
class Counter : public ISampleGrabberCB {
public:
    // Hands out the pointer without counting a reference: the object belongs to wmain's stack, and
    // Release never deletes it.
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IUnknown || riid == IID_ISampleGrabberCB) {
            *out = static_cast<ISampleGrabberCB*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP SampleCB(double, IMediaSample* sample) override {
        // Only S_OK counts, so a sample with a start but no stop time (VFW_S_NO_STOP_TIME) adds a
        // frame but no stream start.
        REFERENCE_TIME start = -1, stop = -1;
        if (sample->GetTime(&start, &stop) == S_OK && start == 0) ++starts;
        ++frames;
        return S_OK;
    }
    STDMETHODIMP BufferCB(double, BYTE*, LONG) override { return S_OK; }

    // Written on the streaming thread and read by wmain while the graph runs, hence atomic.
    std::atomic<long> frames{0};
    std::atomic<long> starts{0};
};

// Reads until nothing more comes instead of asking for the size, since /proc files report a size
// of 0. A file that cannot be opened gives an empty text, which KbField then turns into -1.
std::string ReadWholeFile(const std::string& path) {
    std::string text;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return text;
    char chunk[65536];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof(chunk), &got, nullptr) && got > 0) text.append(chunk, got);
    CloseHandle(file);
    return text;
}

// The kB figure after "name:" in a /proc text.
long long KbField(const std::string& text, const char* name) {
    // Finds the first occurrence of the name, which is passed with its colon. atoll skips the
    // blanks and stops at the unit, so "VmRSS:   5120 kB" gives 5120. A missing field gives -1.
    const size_t at = text.find(name);
    if (at == std::string::npos) return -1;
    return std::atoll(text.c_str() + at + std::strlen(name));
}

// -1 stands for a figure that could not be read and is printed as it is, so it cannot be taken for
// a real 0.
struct Usage {
    double privateMiB = -1;  // Private_Clean + Private_Dirty
    double rssMiB = -1;
    long fds = -1;
    long threads = -1;
};

// Reads the figures one after another from the entry's files, so a row is not one exact instant.
// With no /proc entry every field stays -1.
Usage Sample(const std::string& procDir) {
    Usage u;
    if (procDir.empty()) return u;
    const std::string rollup = ReadWholeFile(procDir + "\\smaps_rollup");
    const long long clean = KbField(rollup, "Private_Clean:");
    const long long dirty = KbField(rollup, "Private_Dirty:");
    // Both parts must be present, or the sum would be wrong by the -1. 2048 kB clean and 10240 kB
    // dirty make 12 MiB.
    if (clean >= 0 && dirty >= 0) u.privateMiB = static_cast<double>(clean + dirty) / 1024;
    const std::string status = ReadWholeFile(procDir + "\\status");
    const long long rss = KbField(status, "VmRSS:");
    if (rss >= 0) u.rssMiB = static_cast<double>(rss) / 1024;
    u.threads = static_cast<long>(KbField(status, "Threads:"));
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA((procDir + "\\fd\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        // Counting starts from 0 only once the directory could be listed; until then -1 says
        // unknown.
        u.fds = 0;
        do {
            // Leaves out the "." and ".." entries; the descriptors have numbers for names.
            if (entry.cFileName[0] != '.') ++u.fds;
        } while (FindNextFileA(find, &entry));
        FindClose(find);
    }
    return u;
}

// The order of the columns must match the header that wmain prints. The flush makes each row
// appear at once, even when stdout goes to a file during a long run.
void PrintRow(const char* when, long frames, long starts, const Usage& u) {
    std::printf("| %s | %ld | %ld | %.1f | %.1f | %ld | %ld |\n", when, frames, starts,
                u.privateMiB, u.rssMiB, u.fds, u.threads);
    std::fflush(stdout);
}

// Writes to stderr, which keeps the table on stdout intact, and returns wmain's exit code, so a
// caller can return Fail(...) directly.
int Fail(const char* what, HRESULT hr) {
    std::fprintf(stderr, "qv_host_usage: %s failed: 0x%08lX\n", what,
                 static_cast<unsigned long>(hr));
    return 1;
}

}  // namespace

// Exit codes: 0 when done, 1 when a step failed, 2 for bad arguments.
int wmain(int argc, wchar_t** argv) {
    LONG width = 1920, height = 1080;
    int fps = 60, storm = 0;
    // Seconds since Run, not gaps between rows, so they should ascend: a mark that has already
    // passed prints its row immediately.
    std::vector<int> marks = {10, 600};
    for (int i = 1; i < argc; ++i) {
        const std::wstring a = argv[i];
        // An option that comes last without its value falls through to the final else and so to
        // the usage text.
        const bool more = i + 1 < argc;
        if (a == L"--size" && more) {
            // A width of 0 doubles as the sign of a bad argument, which the check at the end of
            // the loop catches.
            if (swscanf(argv[++i], L"%ldx%ld", &width, &height) != 2) width = 0;
        } else if (a == L"--fps" && more) {
            fps = _wtoi(argv[++i]);
        } else if (a == L"--storm" && more) {
            storm = _wtoi(argv[++i]);
        } else if (a == L"--marks" && more) {
            marks.clear();
            // wcstol moves p past the digits and the comma is then skipped, so "10,60,600" gives
            // three marks. Any other character after a number ends the list.
            for (wchar_t* p = argv[++i]; *p;) {
                marks.push_back(static_cast<int>(wcstol(p, &p, 10)));
                if (*p == L',')
                    ++p;
                else if (*p)
                    break;
            }
        } else {
            width = 0;
        }
        if (width < 1 || height < 1 || fps < 1 || fps > 100 || storm < 0) {
            std::fprintf(stderr,
                         "usage: qv_host_usage.exe [--size WxH] [--fps N] [--marks S,S,...] "
                         "[--storm CYCLES]\n");
            return 2;
        }
    }

    ProcessCounters counters;  // finds this process's /proc entry under Wine
    std::string procDir = counters.ProcStatPath();
    // An empty path stays empty, which Sample takes as having no entry.
    if (procDir.size() > 5) procDir.resize(procDir.size() - 5);  // drop "\stat"
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);

    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring module = path;
    // The module is looked for beside the executable: C:\b\x.exe leads to C:\b\QVScreenCapture.ax.
    module = module.substr(0, module.find_last_of(L"\\/") + 1) + L"QVScreenCapture.ax";
    HMODULE dll = LoadLibraryW(module.c_str());
    if (!dll) return Fail("LoadLibrary", HRESULT_FROM_WIN32(GetLastError()));
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    auto get = reinterpret_cast<GetClassObject>(
        reinterpret_cast<void*>(GetProcAddress(dll, "DllGetClassObject")));
    if (!get) return Fail("DllGetClassObject", E_NOINTERFACE);

    HRESULT hr = S_OK;
    {
        // Declared first in this block and so destroyed last, after the grabber that holds a plain
        // pointer to it. The block itself makes sure that all interface pointers are released
        // before CoUninitialize.
        Counter counter;
        ComPtr<IClassFactory> factory;
        ComPtr<IBaseFilter> filter, grabberFilter, renderer;
        ComPtr<IPin> pin;
        ComPtr<IQVStatus> status;
        ComPtr<IAMStreamConfig> config;
        if (FAILED(hr = get(CLSID_QVScreenCapture, IID_PPV_ARGS(&factory))))
            return Fail("factory", hr);
        if (FAILED(hr = factory->CreateInstance(nullptr, IID_PPV_ARGS(&filter))))
            return Fail("CreateInstance", hr);
        if (FAILED(hr = filter->FindPin(QV_PIN_NAME, &pin))) return Fail("FindPin", hr);
        pin.As(&status);
        pin.As(&config);
        CaptureSettings settings = {};
        settings.sourceRect = {0, 0, width, height};
        settings.destRect = settings.sourceRect;
        if (FAILED(hr = status->SetStatus(&settings, 0, QV_STATUS_CAPTURE_SETTINGS)))
            return Fail("SetStatus", hr);
        AM_MEDIA_TYPE* mt = nullptr;
        if (FAILED(hr = config->GetFormat(&mt))) return Fail("GetFormat", hr);
        // In units of 100 ns, truncated: 60 fps gives 166666.
        reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat)->AvgTimePerFrame = 10000000 / fps;
        hr = config->SetFormat(mt);
        // The type from GetFormat belongs to the caller. It is freed before hr is looked at, so
        // both outcomes release it.
        CoTaskMemFree(mt->pbFormat);
        CoTaskMemFree(mt);
        if (FAILED(hr)) return Fail("SetFormat", hr);

        ComPtr<IGraphBuilder> graph;
        if (FAILED(hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_PPV_ARGS(&graph))))
            return Fail("FilterGraph", hr);
        CoCreateInstance(kSampleGrabber, nullptr, CLSCTX_INPROC_SERVER,
                         IID_PPV_ARGS(&grabberFilter));
        CoCreateInstance(kNullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&renderer));
        // Stands in for checking the two calls above: a filter that could not be created leaves
        // its pointer null.
        if (!grabberFilter || !renderer) return Fail("SampleGrabber/NullRenderer", E_NOINTERFACE);
        ComPtr<ISampleGrabber> grabber;
        grabberFilter.As(&grabber);
        // 0 selects SampleCB, the callback that sees the time stamps.
        grabber->SetCallback(&counter, 0);
        graph->AddFilter(filter.Get(), L"Capture");
        graph->AddFilter(grabberFilter.Get(), L"Grabber");
        graph->AddFilter(renderer.Get(), L"Null");
        ComPtr<IEnumPins> pins;
        ComPtr<IPin> grabIn, grabOut, nullIn;
        grabberFilter->EnumPins(&pins);
        // The assignment to a ComPtr takes a reference of its own, so the one from Next is
        // released at the end of each round.
        for (IPin* p = nullptr; pins->Next(1, &p, nullptr) == S_OK; p->Release()) {
            PIN_DIRECTION dir;
            p->QueryDirection(&dir);
            (dir == PINDIR_INPUT ? grabIn : grabOut) = p;
        }
        pins.Reset();
        renderer->EnumPins(&pins);
        // NullRenderer has a single pin, its input, so the direction need not be asked.
        pins->Next(1, nullIn.GetAddressOf(), nullptr);
        if (FAILED(hr = graph->ConnectDirect(pin.Get(), grabIn.Get(), nullptr)))
            return Fail("connect", hr);
        if (FAILED(hr = graph->ConnectDirect(grabOut.Get(), nullIn.Get(), nullptr)))
            return Fail("connect renderer", hr);
        ComPtr<IMediaFilter> media;
        graph.As(&media);
        // Without a clock the renderer does not hold samples back until their stamps are due.
        media->SetSyncSource(nullptr);
        ComPtr<IMediaControl> control;
        graph.As(&control);

        std::printf("%ld x %ld at %d fps asked, /proc entry %s\n\n", width, height, fps,
                    procDir.empty() ? "not found" : procDir.c_str());
        std::printf("| when | frames | stream starts | private MiB | RSS MiB | fds | threads |\n");
        std::printf("|---|---|---|---|---|---|---|\n");
        // The baseline: the graph is connected but not yet running, so later rows show what
        // streaming adds.
        PrintRow("before Run", 0, 0, Sample(procDir));
        if (storm > 0) {
            const DWORD began = GetTickCount();
            int restarted = 0;
            for (int cycle = 0; cycle < storm; ++cycle) {
                // Read before Run: the first frame could otherwise arrive before the reading, and
                // the wait would then run to its limit.
                const long before = counter.starts;
                control->Run();
                // A real restart: this run's first frame arrives, stamped from 0.
                for (int wait = 0; wait < 5000 && counter.starts == before; ++wait) Sleep(1);
                // A cycle without a first frame after 5000 short sleeps is left out of the count
                // and the storm goes on; the last line shows the difference.
                if (counter.starts > before) ++restarted;
                control->Pause();
                control->Stop();
            }
            // Unsigned subtraction stays right when the tick counter wraps around between the two
            // readings.
            const DWORD spent = GetTickCount() - began;
            char when[96];
            std::snprintf(when, sizeof(when), "after %d Run/Pause/Stop cycles (%.1f s)", storm,
                          spent / 1000.0);
            PrintRow(when, counter.frames, counter.starts, Sample(procDir));
            std::printf("\n%d of %d cycles restarted the stream\n", restarted, storm);
        } else {
            control->Run();
            // The marks count from here. The wait polls every 100 ms, so a row can come about that
            // much after its mark.
            const DWORD began = GetTickCount();
            for (int mark : marks) {
                while (static_cast<LONG>(GetTickCount() - began) < mark * 1000) Sleep(100);
                char when[32];
                std::snprintf(when, sizeof(when), "%d s", mark);
                PrintRow(when, counter.frames, counter.starts, Sample(procDir));
            }
            control->Stop();
        }
        graph->RemoveFilter(filter.Get());
    }
    CoUninitialize();
    return 0;
}
