// The frame ring between processes, with ring_probe.exe of this bitness and of the
// other one as the writer: a writer killed in mid-frame (the last whole frame
// stays, the writer is gone within about a second, a new writer takes over), a
// writer whose headers lie, and several reading processes at once.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/unique_resource.h"
#include "hostile_headers.h"
#include "ring/frame_ring_reader.h"
#include "test_paths.h"

namespace {

struct Probe {
    std::wstring path;
    const char* bitness;
};

// This build's probe and the other bitness's, when that was built beside it.
std::vector<Probe> Probes() {
    std::vector<Probe> probes = {
        {PathBesideTest(L"ring_probe.exe"), sizeof(void*) == 8 ? "64" : "32"}};
    const std::wstring other =
        sizeof(void*) == 8 ? L"..\\bin32\\ring_probe.exe" : L"..\\bin\\ring_probe.exe";
    const std::wstring otherPath = PathBesideTest(other);
    if (GetFileAttributesW(otherPath.c_str()) != INVALID_FILE_ATTRIBUTES)
        probes.push_back({otherPath, sizeof(void*) == 8 ? "32" : "64"});
    return probes;
}

std::wstring UniqueName(const char* what) {
    static int counter = 0;
    std::wstringstream name;
    name << L"Local\\QVRingProcessTest." << GetCurrentProcessId() << L"." << what << L"."
         << ++counter;
    return name.str();
}

// A probe process; killed if the test ends while it runs.
class ProbeProcess {
public:
    ProbeProcess(const std::wstring& path, const std::wstring& arguments,
                 bool captureOutput = false) {
        std::wstring line = L"\"" + path + L"\" " + arguments;
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
        HANDLE readRaw = nullptr, writeRaw = nullptr;
        if (captureOutput && CreatePipe(&readRaw, &writeRaw, &inherit, 0)) {
            m_output.reset(readRaw);
            SetHandleInformation(readRaw, HANDLE_FLAG_INHERIT, 0);
            startup.dwFlags = STARTF_USESTDHANDLES;
            startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
            startup.hStdOutput = writeRaw;
            startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        }
        PROCESS_INFORMATION info = {};
        if (CreateProcessW(nullptr, &line[0], nullptr, nullptr, captureOutput, 0, nullptr, nullptr,
                           &startup, &info)) {
            m_process.reset(info.hProcess);
            CloseHandle(info.hThread);
        }
        if (writeRaw) CloseHandle(writeRaw);
    }
    ~ProbeProcess() {
        if (m_process && WaitForSingleObject(m_process.get(), 0) == WAIT_TIMEOUT) {
            TerminateProcess(m_process.get(), 9);
            WaitForSingleObject(m_process.get(), 10000);
        }
    }
    bool Started() const { return m_process.valid(); }
    HANDLE Handle() const { return m_process.get(); }
    // Everything it printed, once it ended (or the wait ran out).
    std::string Output() {
        std::string text;
        char buffer[1024];
        DWORD got = 0;
        while (m_output && ReadFile(m_output.get(), buffer, sizeof(buffer), &got, nullptr) && got)
            text.append(buffer, got);
        return text;
    }
    DWORD Wait(DWORD ms) {
        DWORD code = ~0u;
        if (WaitForSingleObject(m_process.get(), ms) == WAIT_OBJECT_0)
            GetExitCodeProcess(m_process.get(), &code);
        return code;
    }

private:
    UniqueHandle m_process;
    UniqueHandle m_output;
};

bool WaitForEvent(const std::wstring& name, DWORD ms) {
    UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, name.c_str()));
    return event && WaitForSingleObject(event.get(), ms) == WAIT_OBJECT_0;
}

std::map<std::string, long long> KeyValues(const std::string& line) {
    std::map<std::string, long long> values;
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
        const size_t equals = word.find('=');
        if (equals != std::string::npos)
            values[word.substr(0, equals)] = std::strtoll(word.c_str() + equals + 1, nullptr, 0);
    }
    return values;
}

uint32_t FirstWord(const std::vector<uint8_t>& frame) {
    return *reinterpret_cast<const uint32_t*>(frame.data());
}

bool OneValue(const std::vector<uint8_t>& frame, uint32_t bytes) {
    const uint32_t* words = reinterpret_cast<const uint32_t*>(frame.data());
    for (uint32_t i = 1; i < bytes / 4; ++i)
        if (words[i] != words[0]) return false;
    return true;
}

void PrintTo(const Probe& p, std::ostream* os) {
    *os << "the " << p.bitness << "-bit writer";
}

class RingProcess : public ::testing::TestWithParam<Probe> {};

TEST_P(RingProcess, KilledWriterLeavesItsLastWholeFrameThenANewWriterTakesOver) {
    const std::wstring name = UniqueName("killed");
    ProbeProcess first(GetParam().path, L"write " + name + L" 320 180 60 20 1 stall");
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(WaitForEvent(name + L".stalled", 30000)) << "the writer never stalled";

    std::unique_ptr<FrameRingReader> reader;
    ASSERT_EQ(FrameRingReader::Open(name, &reader), S_OK);
    const RingWriterStatus before = reader->Status();
    ASSERT_EQ(before.layoutError, RingLayoutError::kOk);
    std::vector<uint8_t> frame(before.layout.frameBytes);
    RingFrameInfo info;
    ASSERT_EQ(reader->ReadNewest(0, frame.data(), frame.size(), &info), RingRead::kFrame);
    // Frame 19 (the 20th) is the last whole one; the 21st is half written.
    EXPECT_EQ(FirstWord(frame), (1u << 24) | 19u);
    EXPECT_TRUE(OneValue(frame, info.frameBytes));
    const uint64_t lastNumber = info.frameNumber;
    const uint32_t oldGeneration = info.generation;

    ASSERT_TRUE(TerminateProcess(first.Handle(), 9));
    ASSERT_EQ(WaitForSingleObject(first.Handle(), 10000), WAIT_OBJECT_0);
    const ULONGLONG killed = GetTickCount64();
    // Until the reader gives the writer up it gets nothing new, never the open slot.
    RingRead read = RingRead::kNoNewFrame;
    while (read != RingRead::kNoWriter && GetTickCount64() - killed < 10000) {
        read = reader->ReadNewest(lastNumber, frame.data(), frame.size(), &info);
        ASSERT_NE(read, RingRead::kFrame) << "a frame after the writer died";
        Sleep(5);
    }
    const ULONGLONG goneAfter = GetTickCount64() - killed;
    ASSERT_EQ(read, RingRead::kNoWriter);
    std::printf("the %s-bit writer was seen gone %llu ms after it was killed\n", GetParam().bitness,
                static_cast<unsigned long long>(goneAfter));
    // A second since its last beat, which came at most a beat period before the kill;
    // the bound leaves room for a loaded machine.
    EXPECT_LT(goneAfter, 3000u);
    EXPECT_FALSE(reader->Status().ended) << "a killed writer ends nothing";

    ProbeProcess second(GetParam().path, L"write " + name + L" 320 180 60 30 2");
    ASSERT_TRUE(second.Started());
    ASSERT_TRUE(WaitForEvent(name + L".ready", 30000)) << "the new writer did not claim the ring";
    uint64_t last = lastNumber;
    int frames = 0;
    const ULONGLONG start = GetTickCount64();
    while (frames < 10 && GetTickCount64() - start < 20000) {
        if (reader->ReadNewest(last, frame.data(), frame.size(), &info) != RingRead::kFrame) {
            Sleep(2);
            continue;
        }
        EXPECT_EQ(FirstWord(frame) >> 24, 2u) << "a frame of the old writer";
        EXPECT_TRUE(OneValue(frame, info.frameBytes));
        EXPECT_GT(info.frameNumber, last);
        EXPECT_EQ(info.generation, oldGeneration + 1);
        last = info.frameNumber;
        ++frames;
    }
    EXPECT_EQ(frames, 10);
    EXPECT_EQ(second.Wait(30000), 0u);
}

TEST_P(RingProcess, LyingHeadersNeverMakeTheReaderReadOutsideTheSection) {
    const std::wstring name = UniqueName("hostile");
    ProbeProcess writer(GetParam().path, L"hostile " + name);
    ASSERT_TRUE(writer.Started());
    ASSERT_TRUE(WaitForEvent(name + L".ready", 30000));
    const uint64_t exact = HostileBaseLayout().layoutBytes;
    // Large enough for any frame a lie describes: only the reader's checks refuse.
    std::vector<uint8_t> frame(16 << 20);
    for (size_t i = 0; i < HostileCases().size(); ++i) {
        const HostileCase& c = HostileCases()[i];
        std::unique_ptr<FrameRingReader> reader;
        ASSERT_EQ(FrameRingReader::Open(name + L"." + std::to_wstring(i), &reader), S_OK) << c.name;
        EXPECT_EQ(reader->Section().bytes(), exact)
            << c.name << ": the section is not exactly its layout";
        RingFrameInfo info;
        const RingRead read = reader->ReadNewest(0, frame.data(), frame.size(), &info);
        const RingWriterStatus status = reader->Status();
        if (c.expected == RingLayoutError::kOk) {
            EXPECT_EQ(read, RingRead::kFrame) << c.name;
            EXPECT_TRUE(status.alive) << c.name;
            continue;
        }
        EXPECT_EQ(read, RingRead::kBadLayout) << c.name;
        EXPECT_EQ(reader->LastLayoutError(), c.expected)
            << c.name << ": " << RingLayoutErrorText(reader->LastLayoutError());
        EXPECT_EQ(status.layoutError, c.expected) << c.name;
        EXPECT_FALSE(status.alive)
            << c.name << ": a ring that cannot be read has no writer to speak of";
    }
    UniqueHandle done(CreateEventW(nullptr, TRUE, FALSE, (name + L".done").c_str()));
    SetEvent(done.get());
    EXPECT_EQ(writer.Wait(30000), 0u);
}

// Four reading processes and this one on a writer at 60 fps: none of them sees a
// torn frame or a stamp going back, and the writer keeps its rate.
TEST_P(RingProcess, ManyReadingProcessesGetWholeFramesWhileTheWriterKeepsItsRate) {
    const std::wstring name = UniqueName("readers");
    constexpr int kFrames = 180;  // 3 s at 60 fps
    ProbeProcess writer(GetParam().path,
                        L"write " + name + L" 640 360 60 " + std::to_wstring(kFrames) + L" 3");
    ASSERT_TRUE(writer.Started());
    ASSERT_TRUE(WaitForEvent(name + L".ready", 30000));
    const ULONGLONG start = GetTickCount64();
    std::vector<std::unique_ptr<ProbeProcess>> readers;
    for (const Probe& probe : Probes())
        for (int i = 0; i < 2; ++i)
            readers.push_back(
                std::make_unique<ProbeProcess>(probe.path, L"read " + name + L" 3", true));
    while (readers.size() < 4)
        readers.push_back(
            std::make_unique<ProbeProcess>(GetParam().path, L"read " + name + L" 3", true));

    std::unique_ptr<FrameRingReader> reader;
    ASSERT_EQ(FrameRingReader::Open(name, &reader), S_OK);
    std::vector<uint8_t> frame(reader->Status().layout.frameBytes);
    uint64_t last = 0, mine = 0, torn = 0;
    int64_t lastStamp = 0;
    while (WaitForSingleObject(writer.Handle(), 0) == WAIT_TIMEOUT &&
           GetTickCount64() - start < 30000) {
        RingFrameInfo info;
        if (reader->ReadNewest(last, frame.data(), frame.size(), &info) != RingRead::kFrame)
            continue;
        if (!OneValue(frame, info.frameBytes)) ++torn;
        EXPECT_GT(info.stamp, lastStamp);
        lastStamp = info.stamp;
        last = info.frameNumber;
        ++mine;
    }
    ASSERT_EQ(writer.Wait(30000), 0u);
    const ULONGLONG took = GetTickCount64() - start;
    std::printf(
        "%d frames at 60 fps with %zu reading processes took %llu ms; this reader got %llu\n",
        kFrames, readers.size() + 1, static_cast<unsigned long long>(took),
        static_cast<unsigned long long>(mine));
    EXPECT_EQ(torn, 0u);
    EXPECT_GT(mine, 0u);
    // Its schedule is 3 s; readers that slowed it would push it far past that.
    EXPECT_LT(took, 10000u);
    for (auto& r : readers) {
        EXPECT_EQ(r->Wait(30000), 0u);
        const std::string output = r->Output();
        const auto values = KeyValues(output);
        EXPECT_GT(values.count("frames") ? values.at("frames") : 0, 0) << output;
        EXPECT_EQ(values.count("torn") ? values.at("torn") : -1, 0) << output;
        EXPECT_GE(values.count("min_step") ? values.at("min_step") : -1, 0) << output;
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, RingProcess, ::testing::ValuesIn(Probes()),
                         [](const ::testing::TestParamInfo<Probe>& info) {
                             return std::string("writer") + info.param.bitness + "bit";
                         });

}  // namespace
