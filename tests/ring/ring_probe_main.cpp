// ring_probe.exe: the other process of the ring's tests, built for both bitnesses.
//   write NAME W H FPS FRAMES SEED [stall]  make the ring NAME (this user's DACL), claim it
//       and publish FRAMES frames (0: until killed) of W x H RGB32 at FPS (0: at once),
//       every 32-bit word of frame k holding (SEED << 24 | k & 0xFFFFFF); sets the event
//       NAME.ready once claimed. With "stall", after FRAMES frames it begins one more,
//       writes half of it, sets NAME.stalled and waits to be killed.
//   hostile NAME  one section NAME.<case> per case of the hostile table, exactly the
//       size its layout needs, holding that case's header; sets NAME.ready, then
//       waits for NAME.done.
//   read NAME SECONDS  reads the ring NAME (user: this user's session ring, as
//       qvcamera makes it) that long and prints one line of key=value: frames, torn
//       (frames not of one value, RGB32 only), format, stamps and their smallest
//       and largest step, and the writer's state at the end.
// Exit status 0, 1 for a failure (one line on standard error), 2 for bad arguments.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "common/unique_resource.h"
#include "hostile_headers.h"
#include "ring/camera_link.h"
#include "ring/frame_ring_reader.h"
#include "ring/frame_ring_writer.h"
#include "ring/ring_platform.h"
#include "ring/ring_section.h"

namespace {

int Fail(const char* what, HRESULT hr) {
    std::fprintf(stderr, "ring_probe: %s failed: 0x%08lx\n", what, static_cast<unsigned long>(hr));
    return 1;
}

int Usage() {
    std::fprintf(stderr, "ring_probe: usage: write|hostile|read ... (see its source)\n");
    return 2;
}

long Number(const wchar_t* text) {
    return std::wcstol(text, nullptr, 10);
}

HANDLE NamedEvent(const std::wstring& name) {
    return CreateEventW(nullptr, TRUE, FALSE, name.c_str());
}

void FillFrame(uint8_t* frame, uint32_t bytes, uint32_t value) {
    uint32_t* words = reinterpret_cast<uint32_t*>(frame);
    for (uint32_t i = 0; i < bytes / 4; ++i) words[i] = value;
}

int Write(const std::wstring& name, long width, long height, long fps, long frames, long seed,
          bool stall) {
    std::wstring sid;
    HRESULT hr = CurrentUserSid(&sid);
    if (FAILED(hr)) return Fail("CurrentUserSid", hr);
    RingFormat format;
    format.subtype = kRingRgb32;
    format.width = width;
    format.height = height;
    format.frameTime = fps > 0 ? 10000000 / fps : 166667;
    RingLayout layout;
    if (!ComputeRingLayout(format, kRingSlots, &layout))
        return Fail("ComputeRingLayout", E_INVALIDARG);
    RingSection section;
    hr = RingSection::Create(name, layout.layoutBytes, sid, RingAccess::kReadWrite, &section);
    if (FAILED(hr)) return Fail("RingSection::Create", hr);
    std::unique_ptr<FrameRingWriter> writer;
    uint32_t busy = 0;
    hr = FrameRingWriter::Claim(std::move(section), format, RingWriterOptions{}, &writer, &busy);
    if (FAILED(hr)) {
        std::fprintf(stderr, "ring_probe: claim refused, owner %u\n", busy);
        return Fail("FrameRingWriter::Claim", hr);
    }
    UniqueHandle ready(NamedEvent(name + L".ready"));
    SetEvent(ready.get());
    const int64_t start = RingNow();
    for (long k = 0; frames == 0 || k < frames; ++k) {
        if (fps > 0) {
            const int64_t due = start + k * format.frameTime;
            const int64_t wait = due - RingNow();
            if (wait > 0) Sleep(static_cast<DWORD>(wait / 10000));
        }
        uint8_t* slot = writer->BeginFrame();
        if (!slot) return Fail("BeginFrame (superseded)", E_ABORT);
        FillFrame(slot, writer->Layout().frameBytes,
                  (static_cast<uint32_t>(seed) << 24) | (static_cast<uint32_t>(k) & 0xFFFFFF));
        writer->EndFrame(RingNow());
    }
    if (!stall) return 0;
    // Half a frame of another value, in a slot that stays odd.
    uint8_t* slot = writer->BeginFrame();
    if (!slot) return Fail("BeginFrame (superseded)", E_ABORT);
    FillFrame(slot, writer->Layout().frameBytes / 2, 0xDEADBEEF);
    UniqueHandle stalled(NamedEvent(name + L".stalled"));
    SetEvent(stalled.get());
    Sleep(INFINITE);
    return 0;
}

int Hostile(const std::wstring& name) {
    std::wstring sid;
    HRESULT hr = CurrentUserSid(&sid);
    if (FAILED(hr)) return Fail("CurrentUserSid", hr);
    const RingLayout layout = HostileBaseLayout();
    std::vector<RingSection> sections;
    for (size_t i = 0; i < HostileCases().size(); ++i) {
        RingSection section;
        hr = RingSection::Create(name + L"." + std::to_wstring(i), layout.layoutBytes, sid,
                                 RingAccess::kReadWrite, &section);
        if (FAILED(hr)) return Fail("RingSection::Create", hr);
        RingHeader* header = reinterpret_cast<RingHeader*>(section.data());
        WriteValidHeader(header, RingNow());
        HostileCases()[i].lie(header, section.bytes());
        sections.push_back(std::move(section));
    }
    UniqueHandle ready(NamedEvent(name + L".ready"));
    UniqueHandle done(NamedEvent(name + L".done"));
    SetEvent(ready.get());
    // Beats for every case, so that a reader's only reason to refuse is the lie.
    while (WaitForSingleObject(done.get(), 50) == WAIT_TIMEOUT) {
        for (RingSection& section : sections)
            reinterpret_cast<RingHeader*>(section.data())->heartbeat = RingNow();
    }
    return 0;
}

bool OneValue(const uint8_t* frame, uint32_t bytes) {
    const uint32_t* words = reinterpret_cast<const uint32_t*>(frame);
    for (uint32_t i = 1; i < bytes / 4; ++i)
        if (words[i] != words[0]) return false;
    return true;
}

int Read(std::wstring name, long seconds) {
    if (name == L"user") {
        std::wstring sid;
        const HRESULT got = CurrentUserSid(&sid);
        if (FAILED(got)) return Fail("CurrentUserSid", got);
        name = RingName(RingScope::kSession, sid);
    }
    std::unique_ptr<FrameRingReader> reader;
    const HRESULT hr = FrameRingReader::Open(name, &reader);
    if (FAILED(hr)) return Fail("FrameRingReader::Open", hr);
    std::vector<uint8_t> frame;
    uint64_t last = 0, frames = 0, torn = 0;
    int64_t firstStamp = 0, lastStamp = 0, minStep = INT64_MAX, maxStep = 0;
    RingFrameInfo info;
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000;
    while (GetTickCount64() < end) {
        const RingWriterStatus status = reader->Status();
        if (status.layoutError == RingLayoutError::kOk && frame.size() < status.layout.frameBytes)
            frame.resize(status.layout.frameBytes);
        RingFrameInfo got;
        if (reader->ReadNewest(last, frame.data(), frame.size(), &got) != RingRead::kFrame) {
            Sleep(2);
            continue;
        }
        if (got.format.subtype == kRingRgb32 && !OneValue(frame.data(), got.frameBytes)) ++torn;
        if (frames == 0) firstStamp = got.stamp;
        if (frames > 0) {
            const int64_t step = got.stamp - lastStamp;
            if (step < minStep) minStep = step;
            if (step > maxStep) maxStep = step;
        }
        lastStamp = got.stamp;
        last = got.frameNumber;
        info = got;
        ++frames;
    }
    const RingWriterStatus status = reader->Status();
    std::printf(
        "frames=%llu torn=%llu width=%d height=%d subtype=0x%08x frame_time=%lld "
        "first_stamp=%lld last_stamp=%lld min_step=%lld max_step=%lld alive=%d ended=%d "
        "generation=%u\n",
        static_cast<unsigned long long>(frames), static_cast<unsigned long long>(torn),
        info.format.width, info.format.height, info.format.subtype,
        static_cast<long long>(info.format.frameTime), static_cast<long long>(firstStamp),
        static_cast<long long>(lastStamp), static_cast<long long>(frames > 1 ? minStep : 0),
        static_cast<long long>(maxStep), status.alive ? 1 : 0, status.ended ? 1 : 0,
        status.generation);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return Usage();
    const std::wstring mode = argv[1];
    const std::wstring name = argv[2];
    if (mode == L"write" && (argc == 8 || argc == 9))
        return Write(name, Number(argv[3]), Number(argv[4]), Number(argv[5]), Number(argv[6]),
                     Number(argv[7]), argc == 9 && std::wcscmp(argv[8], L"stall") == 0);
    if (mode == L"hostile" && argc == 3) return Hostile(name);
    if (mode == L"read" && argc == 4) return Read(name, Number(argv[3]));
    return Usage();
}
