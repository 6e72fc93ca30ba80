// The frame ring's cost at 1080p60: the writer's publish (its part of a frame beyond
// writing the pixels, which the grabber does in place) plus one reader's copy out
// of the shared section, against a plain memcpy of the same frame from a buffer
// another thread just wrote, timed in the same run; and the writer's frame time
// (pixels plus publish) alone and with four reading processes. The writer and the
// readers are processes of this program. Prints a markdown report; asserts
// nothing about speed.
//   qv_ring_bench [--frames N] [--rounds N] [--smoke]
//   qv_ring_bench --writer NAME SUBTYPE FRAMES STREAMED  (a child: publishes at 60 fps)
//   qv_ring_bench --reader NAME INDEX            (a child: reads until the writer ends)
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/unique_resource.h"
#include "grabber/pixel_rows.h"
#include "ring/camera_link.h"
#include "ring/frame_ring_reader.h"
#include "ring/frame_ring_writer.h"
#include "stats.h"

namespace {

constexpr int64_t kFrameTime = 166667;  // 60 fps
constexpr int kReaders = 4;
constexpr DWORD kChildTimeoutMs = 120000;

double NowMs() {
    return static_cast<double>(RingNow()) / 10000.0;
}

RingFormat Format1080p(uint32_t subtype) {
    RingFormat f;
    f.subtype = subtype;
    f.width = 1920;
    f.height = 1080;
    f.frameTime = kFrameTime;
    return RingTightFormat(f);
}

std::wstring ExePath() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

UniqueHandle NamedEvent(const std::wstring& name) {
    return UniqueHandle(CreateEventW(nullptr, TRUE, FALSE, name.c_str()));
}

// A child process of this program, its standard output read when it has ended.
class Child {
public:
    explicit Child(const std::wstring& arguments) {
        SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
        HANDLE readRaw = nullptr, writeRaw = nullptr;
        if (!CreatePipe(&readRaw, &writeRaw, &inherit, 0)) return;
        m_output.reset(readRaw);
        SetHandleInformation(readRaw, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = writeRaw;
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        std::wstring line = L"\"" + ExePath() + L"\" " + arguments;
        PROCESS_INFORMATION info = {};
        if (CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                           &info)) {
            m_process.reset(info.hProcess);
            CloseHandle(info.hThread);
        }
        CloseHandle(writeRaw);
    }
    ~Child() {
        if (m_process && WaitForSingleObject(m_process.get(), 0) == WAIT_TIMEOUT)
            TerminateProcess(m_process.get(), 9);
    }
    bool Started() const { return m_process.valid(); }
    // key=value pairs of what it printed, once it ended.
    std::vector<std::pair<std::string, double>> Finish() {
        std::string text;
        char buffer[1024];
        DWORD got = 0;
        while (ReadFile(m_output.get(), buffer, sizeof(buffer), &got, nullptr) && got)
            text.append(buffer, got);
        WaitForSingleObject(m_process.get(), kChildTimeoutMs);
        std::vector<std::pair<std::string, double>> values;
        std::istringstream words(text);
        std::string word;
        while (words >> word) {
            const size_t equals = word.find('=');
            if (equals != std::string::npos)
                values.emplace_back(word.substr(0, equals), std::atof(word.c_str() + equals + 1));
        }
        return values;
    }

private:
    UniqueHandle m_process;
    UniqueHandle m_output;
};

double ValueOf(const std::vector<std::pair<std::string, double>>& values, const char* key) {
    for (const auto& v : values)
        if (v.first == key) return v.second;
    return -1;
}

// The writer child: makes the ring, waits for NAME.go, publishes FRAMES frames at
// 60 fps, each its pixels copied in from a private frame (what a grab writes) and
// published, and prints its times in milliseconds.
int RunWriter(const std::wstring& name, uint32_t subtype, int frames, bool streamed) {
    std::wstring sid;
    if (FAILED(CurrentUserSid(&sid))) return 1;
    const RingFormat format = Format1080p(subtype);
    RingLayout layout;
    if (!ComputeRingLayout(format, kRingSlots, &layout)) return 1;
    RingSection section;
    if (FAILED(
            RingSection::Create(name, layout.layoutBytes, sid, RingAccess::kReadWrite, &section)))
        return 1;
    std::unique_ptr<FrameRingWriter> writer;
    if (FAILED(FrameRingWriter::Claim(std::move(section), format, RingWriterOptions{}, &writer)))
        return 1;
    std::vector<uint8_t> picture(layout.frameBytes);
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 7);
    UniqueHandle ready = NamedEvent(name + L".ready");
    UniqueHandle go = NamedEvent(name + L".go");
    SetEvent(ready.get());
    WaitForSingleObject(go.get(), kChildTimeoutMs);

    std::vector<double> publish, frame;
    const int64_t start = RingNow();
    for (int k = 0; k < frames; ++k) {
        const int64_t due = start + k * kFrameTime;
        while (RingNow() < due) {
            const int64_t left = due - RingNow();
            if (left > 20000) Sleep(static_cast<DWORD>(left / 10000 - 1));
        }
        const double t0 = NowMs();
        uint8_t* slot = writer->BeginFrame();
        const double t1 = NowMs();
        picture[0] = static_cast<uint8_t>(k);
        // As the grabber writes a frame of 2 MB or more: stores past the cache.
        if (streamed) {
            // The grabber's streamed 32-bit copy; what it makes of every fourth byte
            // does not matter to the cost.
            const size_t pixels = picture.size() / 4;
            CopyBgrxRowOpaqueStream(picture.data(), slot, pixels);
            std::memcpy(slot + pixels * 4, picture.data() + pixels * 4,
                        picture.size() - pixels * 4);
            StreamStoresDone();
        } else {
            std::memcpy(slot, picture.data(), picture.size());
        }
        const double t2 = NowMs();
        writer->EndFrame(RingNow());
        const double t3 = NowMs();
        publish.push_back((t1 - t0) + (t3 - t2));
        frame.push_back(t3 - t0);
    }
    const Summary p = Summarize(publish), f = Summarize(frame);
    std::printf("frames=%d publish_median=%.4f publish_p95=%.4f frame_median=%.4f frame_p95=%.4f\n",
                frames, p.median, p.p95, f.median, f.p95);
    return 0;
}

// A reading process as a camera source reads: every new frame copied once, the
// ring looked at every millisecond, until the writer has ended.
std::wstring ReaderReady(const std::wstring& name, int index) {
    return name + L".reader." + std::to_wstring(index);
}

int RunReader(const std::wstring& name, int index) {
    std::unique_ptr<FrameRingReader> reader;
    if (FAILED(FrameRingReader::Open(name, &reader))) return 1;
    std::vector<uint8_t> frame(reader->Status().layout.frameBytes);
    UniqueHandle ready = NamedEvent(ReaderReady(name, index));
    SetEvent(ready.get());
    uint64_t last = 0, frames = 0;
    const ULONGLONG end = GetTickCount64() + kChildTimeoutMs;
    while (GetTickCount64() < end) {
        RingFrameInfo info;
        const RingRead read = reader->ReadNewest(last, frame.data(), frame.size(), &info);
        if (read == RingRead::kFrame) {
            last = info.frameNumber;
            ++frames;
        } else if (read == RingRead::kNoWriter) {
            break;
        }
        Sleep(1);
    }
    std::printf("frames=%llu\n", static_cast<unsigned long long>(frames));
    return 0;
}

// What the writer child reported.
struct WriterFigures {
    Summary publish;  // BeginFrame + EndFrame
    Summary frame;    // the pixels and the publish
};

struct RoundFigures {
    Summary memcpyMs;
    WriterFigures one;    // this process reading
    Summary readMs;       // this process's copies
    WriterFigures alone;  // no reader
    WriterFigures four;   // four reading processes
    uint64_t framesRead = 0;
    double readerFrames[kReaders] = {};
};

bool ReadWriterFigures(Child* writer, WriterFigures* figures) {
    const auto values = writer->Finish();
    figures->publish.median = ValueOf(values, "publish_median");
    figures->publish.p95 = ValueOf(values, "publish_p95");
    figures->frame.median = ValueOf(values, "frame_median");
    figures->frame.p95 = ValueOf(values, "frame_p95");
    return figures->frame.median >= 0;
}

// memcpy of a frame that another thread has just written, as the ring's reader
// copies a frame the writer's process has just written.
Summary MeasureMemcpy(uint32_t bytes, int frames) {
    std::vector<uint8_t> source(bytes), destination(bytes);
    std::vector<double> ms;
    for (int k = 0; k < frames; ++k) {
        std::thread fill([&] { std::memset(source.data(), k & 0xFF, source.size()); });
        fill.join();
        const double t0 = NowMs();
        std::memcpy(destination.data(), source.data(), bytes);
        ms.push_back(NowMs() - t0);
    }
    return Summarize(ms);
}

std::wstring RingNameFor(const char* what, int round) {
    return L"Local\\QVRingBench." + std::to_wstring(GetCurrentProcessId()) + L"." +
           std::wstring(what, what + std::strlen(what)) + L"." + std::to_wstring(round);
}

bool WaitReady(const std::wstring& name) {
    UniqueHandle event = NamedEvent(name);
    return event && WaitForSingleObject(event.get(), kChildTimeoutMs) == WAIT_OBJECT_0;
}

// How the writer stores a frame's pixels: as the grabber's RGB rows of a large
// frame (past the cache), or as its YUV conversion (through it).
enum class Fill { kCached, kStreamed };

std::wstring WriterArgs(const std::wstring& name, uint32_t subtype, int frames, Fill fill) {
    return L"--writer " + name + L" " + std::to_wstring(subtype) + L" " + std::to_wstring(frames) +
           (fill == Fill::kStreamed ? L" 1" : L" 0");
}

// The writer with this process as its one reader.
bool MeasureOneReader(uint32_t subtype, Fill fill, int frames, int round, RoundFigures* figures) {
    const std::wstring name = RingNameFor("one", round);
    Child writer(WriterArgs(name, subtype, frames, fill));
    if (!writer.Started() || !WaitReady(name + L".ready")) return false;
    std::unique_ptr<FrameRingReader> reader;
    if (FAILED(FrameRingReader::Open(name, &reader))) return false;
    std::vector<uint8_t> frame(reader->Status().layout.frameBytes);
    UniqueHandle go = NamedEvent(name + L".go");
    SetEvent(go.get());
    std::vector<double> read;
    uint64_t last = 0;
    for (;;) {
        RingFrameInfo info;
        const double t0 = NowMs();
        const RingRead result = reader->ReadNewest(last, frame.data(), frame.size(), &info);
        const double t1 = NowMs();
        if (result == RingRead::kFrame) {
            read.push_back(t1 - t0);
            last = info.frameNumber;
        } else if (result == RingRead::kNoWriter) {
            break;
        }
        Sleep(1);
    }
    figures->readMs = Summarize(read);
    figures->framesRead = read.size();
    return ReadWriterFigures(&writer, &figures->one);
}

// The writer's frame time with `readers` reading processes.
bool MeasureWriter(uint32_t subtype, Fill fill, int frames, int round, int readers,
                   WriterFigures* figures, double* readerFrames) {
    const std::wstring name = RingNameFor(readers ? "many" : "alone", round);
    Child writer(WriterArgs(name, subtype, frames, fill));
    if (!writer.Started() || !WaitReady(name + L".ready")) return false;
    std::vector<std::unique_ptr<Child>> children;
    for (int i = 0; i < readers; ++i)
        children.push_back(
            std::make_unique<Child>(L"--reader " + name + L" " + std::to_wstring(i)));
    // Every reader has opened the ring before the first frame.
    for (int i = 0; i < readers; ++i)
        if (!WaitReady(ReaderReady(name, i))) return false;
    UniqueHandle go = NamedEvent(name + L".go");
    SetEvent(go.get());
    const bool ok = ReadWriterFigures(&writer, figures);
    for (int i = 0; i < readers; ++i) readerFrames[i] = ValueOf(children[i]->Finish(), "frames");
    return ok;
}

const char* SubtypeName(uint32_t subtype) {
    return subtype == kRingNv12 ? "NV12" : "RGB32";
}

int RunBench(int frames, int rounds) {
    std::printf("## The frame ring at 1920x1080, 60 fps\n\n");
    std::printf(
        "%d frames a measurement, %d rounds; medians (p95) in ms. The writer is a process of its\n"
        "own, and so is every reader but this program's. memcpy: a frame another thread has just\n"
        "written, copied. Ring: the writer's publish (BeginFrame + EndFrame) plus this\n"
        "process's copy of the frame (ReadNewest). Writer frame: its pixels (stored as the\n"
        "fill says) and its publish.\n\n",
        frames, rounds);
    std::printf(
        "| format | fill | round | memcpy | publish | reader copy | ring | ring / memcpy | writer "
        "frame, no reader | with %d readers | with / without | publish with %d readers | "
        "frames read (this; others) |\n",
        kReaders, kReaders);
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    bool ok = true;
    struct Row {
        uint32_t subtype;
        Fill fill;
    };
    const Row rows[] = {
        {kRingRgb32, Fill::kStreamed}, {kRingRgb32, Fill::kCached}, {kRingNv12, Fill::kCached}};
    for (const Row& row : rows) {
        const uint32_t bytes = RingFrameBytes(Format1080p(row.subtype));
        for (int round = 1; round <= rounds; ++round) {
            RoundFigures f;
            f.memcpyMs = MeasureMemcpy(bytes, frames);
            ok = MeasureOneReader(row.subtype, row.fill, frames, round, &f) && ok;
            ok = MeasureWriter(row.subtype, row.fill, frames, round, 0, &f.alone, f.readerFrames) &&
                 ok;
            ok = MeasureWriter(row.subtype, row.fill, frames, round, kReaders, &f.four,
                               f.readerFrames) &&
                 ok;
            const double ring = f.one.publish.median + f.readMs.median;
            std::printf(
                "| %s | %s | %d | %.3f (%.3f) | %.4f (%.4f) | %.3f (%.3f) | %.3f | %.2fx | %.3f "
                "(%.3f) | %.3f (%.3f) | %.2fx | %.4f (%.4f) | %llu; %.0f, %.0f, %.0f, %.0f |\n",
                SubtypeName(row.subtype), row.fill == Fill::kStreamed ? "streamed" : "cached",
                round, f.memcpyMs.median, f.memcpyMs.p95, f.one.publish.median, f.one.publish.p95,
                f.readMs.median, f.readMs.p95, ring,
                f.memcpyMs.median > 0 ? ring / f.memcpyMs.median : 0.0, f.alone.frame.median,
                f.alone.frame.p95, f.four.frame.median, f.four.frame.p95,
                f.alone.frame.median > 0 ? f.four.frame.median / f.alone.frame.median : 0.0,
                f.four.publish.median, f.four.publish.p95,
                static_cast<unsigned long long>(f.framesRead), f.readerFrames[0], f.readerFrames[1],
                f.readerFrames[2], f.readerFrames[3]);
            std::fflush(stdout);
        }
    }
    std::printf(
        "\nThe goals: the ring within 1.5x of the memcpy, and the writer's frame time unchanged\n"
        "with four readers.\n");
    return ok ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 6 && std::wcscmp(argv[1], L"--writer") == 0)
        return RunWriter(argv[2], static_cast<uint32_t>(std::wcstoul(argv[3], nullptr, 10)),
                         static_cast<int>(std::wcstol(argv[4], nullptr, 10)),
                         std::wcscmp(argv[5], L"1") == 0);
    if (argc == 4 && std::wcscmp(argv[1], L"--reader") == 0)
        return RunReader(argv[2], static_cast<int>(std::wcstol(argv[3], nullptr, 10)));
    int frames = 300, rounds = 2;
    for (int i = 1; i < argc; ++i) {
        if (std::wcscmp(argv[i], L"--smoke") == 0) {
            frames = 20;
            rounds = 1;
        } else if (std::wcscmp(argv[i], L"--frames") == 0 && i + 1 < argc) {
            frames = static_cast<int>(std::wcstol(argv[++i], nullptr, 10));
        } else if (std::wcscmp(argv[i], L"--rounds") == 0 && i + 1 < argc) {
            rounds = static_cast<int>(std::wcstol(argv[++i], nullptr, 10));
        } else {
            std::fprintf(stderr, "usage: qv_ring_bench [--frames N] [--rounds N] [--smoke]\n");
            return 2;
        }
    }
    if (frames < 2 || frames > 100000 || rounds < 1 || rounds > 100) {
        std::fprintf(stderr, "qv_ring_bench: --frames 2..100000, --rounds 1..100\n");
        return 2;
    }
    return RunBench(frames, rounds);
}
