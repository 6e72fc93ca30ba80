// The frame ring's writer and reader in one process over real sections: the
// newest whole frame and never an open one, the writer's beat and end, who may
// take a ring over, frame numbers across writers, a reader racing the writer, the
// section's access, and the publisher's move to the media source's global ring.
#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hostile_headers.h"
#include "ring/camera_link.h"
#include "ring/frame_ring_reader.h"
#include "ring/frame_ring_writer.h"
#include "ring/ring_publisher.h"
#include "ring/ring_section.h"

namespace {

// The test's clock and processes: the ring reads them through its platform seam.
int64_t g_now = 1000000000;
uint32_t g_pid = 100;
std::map<uint32_t, std::pair<RingProcessState, uint32_t>> g_processes;  // id: state, start

int64_t FakeNow() {
    return g_now;
}
uint32_t FakePid() {
    return g_pid;
}
RingProcessState FakeState(uint32_t id, uint32_t* start) {
    const auto it = g_processes.find(id);
    if (it == g_processes.end()) return RingProcessState::kGone;
    if (start) *start = it->second.second;
    return it->second.first;
}
const RingPlatform kFakePlatform = {FakeNow, FakePid, FakeState};

RingFormat SmallFormat(int32_t width = 64, int32_t height = 36) {
    RingFormat f;
    f.subtype = kRingRgb32;
    f.width = width;
    f.height = height;
    f.frameTime = 333333;
    return RingTightFormat(f);
}

std::wstring OwnSid() {
    std::wstring sid;
    EXPECT_EQ(CurrentUserSid(&sid), S_OK);
    return sid;
}

// A name no other test of the run uses.
std::wstring UniqueName(const wchar_t* scope = L"Local\\") {
    static int counter = 0;
    return std::wstring(scope) + L"QVRingTest." + std::to_wstring(GetCurrentProcessId()) + L"." +
           std::to_wstring(++counter);
}

RingSection MakeSection(const std::wstring& name, uint64_t bytes) {
    RingSection section;
    EXPECT_EQ(RingSection::Create(name, bytes, OwnSid(), RingAccess::kReadWrite, &section), S_OK);
    return section;
}

RingSection OpenSection(const std::wstring& name, RingAccess access = RingAccess::kRead) {
    RingSection section;
    EXPECT_EQ(RingSection::Open(name, access, &section), S_OK);
    return section;
}

void Fill(uint8_t* frame, uint32_t bytes, uint32_t value) {
    uint32_t* words = reinterpret_cast<uint32_t*>(frame);
    for (uint32_t i = 0; i < bytes / 4; ++i) words[i] = value;
}

bool AllEqual(const std::vector<uint8_t>& frame, uint32_t bytes, uint32_t value) {
    const uint32_t* words = reinterpret_cast<const uint32_t*>(frame.data());
    for (uint32_t i = 0; i < bytes / 4; ++i)
        if (words[i] != value) return false;
    return true;
}

RingWriterOptions FakeOptions() {
    RingWriterOptions options;
    options.platform = &kFakePlatform;
    options.heartbeatThread = false;
    return options;
}

class RingTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_now = 1000000000;
        g_pid = 100;
        g_processes.clear();
        g_processes[100] = {RingProcessState::kRunning, 7};
        m_name = UniqueName();
        RingLayout layout;
        ASSERT_TRUE(ComputeRingLayout(SmallFormat(), kRingSlots, &layout));
        m_bytes = layout.layoutBytes;
    }

    std::unique_ptr<FrameRingWriter> Claim(RingSection section, HRESULT expected = S_OK,
                                           uint32_t* busy = nullptr) {
        std::unique_ptr<FrameRingWriter> writer;
        EXPECT_EQ(
            FrameRingWriter::Claim(std::move(section), SmallFormat(), FakeOptions(), &writer, busy),
            expected);
        return writer;
    }

    void Publish(FrameRingWriter* writer, uint32_t value, int64_t stamp) {
        uint8_t* slot = writer->BeginFrame();
        ASSERT_NE(slot, nullptr);
        Fill(slot, writer->Layout().frameBytes, value);
        writer->EndFrame(stamp);
    }

    std::wstring m_name;
    uint64_t m_bytes = 0;
};

TEST_F(RingTest, ReaderGetsTheNewestWholeFrameOnce) {
    auto writer = Claim(MakeSection(m_name, m_bytes));
    ASSERT_TRUE(writer);
    FrameRingReader reader(OpenSection(m_name), &kFakePlatform);
    std::vector<uint8_t> frame(writer->Layout().frameBytes);
    RingFrameInfo info;
    EXPECT_EQ(reader.ReadNewest(0, frame.data(), frame.size(), &info), RingRead::kNoNewFrame);

    Publish(writer.get(), 0x11111111, 5000);
    Publish(writer.get(), 0x22222222, 6000);
    ASSERT_EQ(reader.ReadNewest(0, frame.data(), frame.size(), &info), RingRead::kFrame);
    EXPECT_TRUE(AllEqual(frame, info.frameBytes, 0x22222222));
    EXPECT_EQ(info.frameNumber, 2u);
    EXPECT_EQ(info.stamp, 6000);
    EXPECT_EQ(info.format, SmallFormat());
    EXPECT_EQ(info.generation, writer->Generation());
    EXPECT_EQ(reader.ReadNewest(info.frameNumber, frame.data(), frame.size(), &info),
              RingRead::kNoNewFrame);
    EXPECT_EQ(reader.ReadNewest(0, frame.data(), frame.size() - 1, &info), RingRead::kTooSmall);

    // A frame being written is never taken, however new.
    uint8_t* open = writer->BeginFrame();
    ASSERT_NE(open, nullptr);
    Fill(open, writer->Layout().frameBytes / 2, 0x33333333);
    ASSERT_EQ(reader.ReadNewest(0, frame.data(), frame.size(), &info), RingRead::kFrame);
    EXPECT_TRUE(AllEqual(frame, info.frameBytes, 0x22222222));
    Fill(open, writer->Layout().frameBytes, 0x33333333);
    writer->EndFrame(7000);
    ASSERT_EQ(reader.ReadNewest(2, frame.data(), frame.size(), &info), RingRead::kFrame);
    EXPECT_TRUE(AllEqual(frame, info.frameBytes, 0x33333333));
    EXPECT_EQ(info.frameNumber, 3u);
}

TEST_F(RingTest, WriterIsGoneASecondAfterItsLastBeatOrAtOnceWhenItEnds) {
    auto writer = Claim(MakeSection(m_name, m_bytes));
    ASSERT_TRUE(writer);
    FrameRingReader reader(OpenSection(m_name), &kFakePlatform);
    std::vector<uint8_t> frame(writer->Layout().frameBytes);
    Publish(writer.get(), 0x44444444, g_now);
    struct Step {
        int64_t advance;
        bool beat;
        bool alive;
    };
    const Step steps[] = {
        {kWriterTimeout / 2, false, true},
        {kWriterTimeout / 2, false, true},
        {10000, false, false},
        {0, true, true},
        {kWriterTimeout + 10000, false, false},
    };
    for (const Step& step : steps) {
        g_now += step.advance;
        if (step.beat) writer->Beat();
        const RingWriterStatus status = reader.Status();
        EXPECT_EQ(status.alive, step.alive) << "beat age " << status.heartbeatAge;
        RingFrameInfo info;
        const RingRead read = reader.ReadNewest(0, frame.data(), frame.size(), &info);
        EXPECT_EQ(read, step.alive ? RingRead::kFrame : RingRead::kNoWriter);
    }
    writer->Beat();
    EXPECT_TRUE(reader.Status().alive);
    writer.reset();
    const RingWriterStatus status = reader.Status();
    EXPECT_FALSE(status.alive);
    EXPECT_TRUE(status.ended);
}

// Who may claim a ring another writer holds: only when that writer's process ended.
struct TakeOverCase {
    const char* name;
    RingProcessState ownerState;
    uint32_t ownerStartNow;  // the start of the process that has the owner's id now
    bool taken;
};

void PrintTo(const TakeOverCase& c, std::ostream* os) {
    *os << c.name;
}

class RingTakeOver : public RingTest, public ::testing::WithParamInterface<TakeOverCase> {};

TEST_P(RingTakeOver, OnlyFromAnOwnerThatEnded) {
    const TakeOverCase& c = GetParam();
    auto first = Claim(MakeSection(m_name, m_bytes));
    ASSERT_TRUE(first);
    Publish(first.get(), 0x55555555, 1);
    g_processes[100] = {c.ownerState, c.ownerStartNow};
    g_pid = 200;
    uint32_t busy = 0;
    auto second =
        Claim(MakeSection(m_name, m_bytes), c.taken ? S_OK : HRESULT_FROM_WIN32(ERROR_BUSY), &busy);
    EXPECT_EQ(second != nullptr, c.taken);
    EXPECT_EQ(first->Superseded(), c.taken);
    if (!c.taken) {
        EXPECT_EQ(busy, 100u);
        EXPECT_NE(first->BeginFrame(), nullptr);
        return;
    }
    EXPECT_EQ(first->BeginFrame(), nullptr);
    EXPECT_EQ(second->Generation(), first->Generation() + 1);
    // The newcomer's frames continue the numbering.
    Publish(second.get(), 0x66666666, 2);
    FrameRingReader reader(OpenSection(m_name), &kFakePlatform);
    std::vector<uint8_t> frame(second->Layout().frameBytes);
    RingFrameInfo info;
    ASSERT_EQ(reader.ReadNewest(0, frame.data(), frame.size(), &info), RingRead::kFrame);
    EXPECT_EQ(info.frameNumber, 2u);
    EXPECT_TRUE(AllEqual(frame, info.frameBytes, 0x66666666));
}

INSTANTIATE_TEST_SUITE_P(
    Owners, RingTakeOver,
    ::testing::Values(TakeOverCase{"ended", RingProcessState::kGone, 0, true},
                      TakeOverCase{"running", RingProcessState::kRunning, 7, false},
                      TakeOverCase{"id_reused", RingProcessState::kRunning, 99, true},
                      TakeOverCase{"cannot_be_asked", RingProcessState::kUnknown, 0, false}),
    [](const ::testing::TestParamInfo<TakeOverCase>& info) {
        return std::string(info.param.name);
    });

TEST_F(RingTest, EndedWriterLeavesTheRingFreeWhileItsProcessLives) {
    auto first = Claim(MakeSection(m_name, m_bytes));
    ASSERT_TRUE(first);
    const uint32_t generation = first->Generation();
    // A reader keeps the section while no writer holds it.
    FrameRingReader reader(OpenSection(m_name), &kFakePlatform);
    first.reset();
    g_pid = 200;  // process 100 still runs
    auto second = Claim(MakeSection(m_name, m_bytes));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->Generation(), generation + 1);
}

// What a killed writer leaves: an owner that is gone, frames up to 9 and a slot
// still odd with half a frame in it.
TEST_F(RingTest, NewWriterEmptiesTheSlotADeadWriterLeftOpen) {
    RingSection section = MakeSection(m_name, m_bytes);
    RingHeader* header = reinterpret_cast<RingHeader*>(section.data());
    WriteValidHeader(header, g_now);
    header->owner = MakeOwner(4, 300);
    for (uint32_t i = 0; i < 3; ++i) header->slots[i].frameNumber = 7 + i;
    header->slots[1].sequence = 5;  // odd: being written when its writer died
    Fill(section.data() + header->slots[1].offset, HostileBaseLayout().frameBytes / 2, 0xDEADBEEF);
    FrameRingReader reader(OpenSection(m_name), &kFakePlatform);
    std::vector<uint8_t> frame(HostileBaseLayout().frameBytes);
    RingFrameInfo info;
    ASSERT_EQ(reader.ReadNewest(0, frame.data(), frame.size(), &info), RingRead::kFrame);
    EXPECT_EQ(info.frameNumber, 9u) << "the open slot (8) was taken";

    auto writer = Claim(std::move(section));  // process 300 is not in the table: gone
    ASSERT_TRUE(writer);
    EXPECT_EQ(writer->Generation(), 5u);
    EXPECT_EQ(reader.ReadNewest(0, frame.data(), frame.size(), &info), RingRead::kNoNewFrame)
        << "the dead writer's frames are gone with its layout";
    for (uint32_t i = 0; i < 3; ++i) Publish(writer.get(), 0x77777777 + i, i);
    ASSERT_EQ(reader.ReadNewest(9, frame.data(), frame.size(), &info), RingRead::kFrame);
    EXPECT_EQ(info.frameNumber, 12u);
    EXPECT_TRUE(AllEqual(frame, info.frameBytes, 0x77777779));
}

// A writer thread as fast as it can go, two readers on threads of their own: every
// frame read is one frame, and numbers only rise.
TEST(RingRace, ReadersNeverSeeATornFrame) {
    const std::wstring name = UniqueName();
    const RingFormat format = SmallFormat(256, 256);
    RingLayout layout;
    ASSERT_TRUE(ComputeRingLayout(format, kRingSlots, &layout));
    std::unique_ptr<FrameRingWriter> writer;
    ASSERT_EQ(FrameRingWriter::Claim(MakeSection(name, layout.layoutBytes), format,
                                     RingWriterOptions{}, &writer),
              S_OK);
    std::atomic<bool> stop{false};
    std::thread writing([&] {
        for (uint32_t k = 1; !stop; ++k) {
            uint8_t* slot = writer->BeginFrame();
            Fill(slot, layout.frameBytes, k);
            writer->EndFrame(RingNow());
        }
    });
    struct Count {
        uint64_t frames = 0, torn = 0, backwards = 0;
    };
    Count counts[2];
    std::vector<std::thread> readers;
    for (Count& count : counts) {
        readers.emplace_back([&name, &layout, &stop, &count] {
            FrameRingReader reader(OpenSection(name));
            std::vector<uint8_t> frame(layout.frameBytes);
            uint64_t last = 0;
            while (!stop) {
                RingFrameInfo info;
                if (reader.ReadNewest(last, frame.data(), frame.size(), &info) != RingRead::kFrame)
                    continue;
                const uint32_t first = *reinterpret_cast<const uint32_t*>(frame.data());
                if (!AllEqual(frame, info.frameBytes, first)) ++count.torn;
                if (info.frameNumber <= last) ++count.backwards;
                last = info.frameNumber;
                ++count.frames;
            }
        });
    }
    Sleep(1500);
    stop = true;
    writing.join();
    for (std::thread& t : readers) t.join();
    for (const Count& count : counts) {
        EXPECT_GT(count.frames, 10u);
        EXPECT_EQ(count.torn, 0u) << "of " << count.frames << " frames";
        EXPECT_EQ(count.backwards, 0u);
    }
    EXPECT_GT(writer->FramesPublished(), counts[0].frames);
}

// Access: the user reads and writes, LocalService reads, nobody else.
ACCESS_MASK SectionRights(ACCESS_MASK mask) {
    GENERIC_MAPPING mapping = {STANDARD_RIGHTS_READ | SECTION_QUERY | SECTION_MAP_READ,
                               STANDARD_RIGHTS_WRITE | SECTION_MAP_WRITE,
                               STANDARD_RIGHTS_EXECUTE | SECTION_MAP_EXECUTE, SECTION_ALL_ACCESS};
    MapGenericMask(&mask, &mapping);
    return mask;
}

TEST(RingAccess, DaclGrantsTheOwnerReadAndWriteAndLocalServiceRead) {
    const std::wstring name = UniqueName();
    RingSection section = MakeSection(name, 65536);
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetSecurityInfo(section.handle(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(dacl, nullptr);
    ASSERT_EQ(dacl->AceCount, 2u);
    std::map<std::wstring, ACCESS_MASK> rights;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
        ASSERT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        wchar_t* text = nullptr;
        ASSERT_TRUE(ConvertSidToStringSidW(&ace->SidStart, &text));
        rights[text] = SectionRights(ace->Mask);
        LocalFree(text);
    }
    LocalFree(descriptor);
    const ACCESS_MASK readWrite = SECTION_MAP_READ | SECTION_MAP_WRITE;
    EXPECT_EQ(rights[OwnSid()] & readWrite, readWrite);
    EXPECT_EQ(rights[kLocalServiceSid] & readWrite, static_cast<ACCESS_MASK>(SECTION_MAP_READ));
    EXPECT_EQ(CheckRingSectionAccess(section.handle(), OwnSid()), S_OK);
}

TEST(RingAccess, ARingOfAnotherUserCannotBeOpened) {
    const std::wstring name = UniqueName();
    RingSection theirs;
    ASSERT_EQ(RingSection::Create(name, 65536, L"S-1-5-21-1-2-3-1001", RingAccess::kRead, &theirs),
              S_OK);
    RingSection mine;
    EXPECT_EQ(RingSection::Open(name, RingAccess::kRead, &mine), E_ACCESSDENIED);
    EXPECT_EQ(RingSection::Open(name, RingAccess::kReadWrite, &mine), E_ACCESSDENIED);
}

// A section someone planted under the ring's name with a DACL that lets others in
// never gets the user's screen.
TEST(RingAccess, PublisherRefusesASectionThatLetsOthersIn) {
    const std::wstring sid = OwnSid();
    for (const wchar_t* sddl : {L"D:P(A;;GA;;;WD)", L"D:P(A;;GA;;;WD)(A;;GRGW;;;LS)"}) {
        const std::wstring name = UniqueName();
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1,
                                                                         &descriptor, nullptr));
        SECURITY_ATTRIBUTES attributes = {sizeof(attributes), descriptor, FALSE};
        HANDLE planted = CreateFileMappingW(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0,
                                            1 << 20, name.c_str());
        LocalFree(descriptor);
        ASSERT_NE(planted, nullptr);
        EXPECT_EQ(CheckRingSectionAccess(planted, sid), E_ACCESSDENIED) << sddl;
        RingPublisher publisher(sid, SmallFormat(), {name, UniqueName(L"Global\\")});
        EXPECT_EQ(publisher.Start(), E_ACCESSDENIED) << sddl;
        CloseHandle(planted);
    }
}

// The publisher's two homes: its session ring until the media source makes the
// global one, then the global one, with the session ring ended for its readers.
class RingPublisherHomes : public RingTest {
protected:
    void SetUp() override {
        RingTest::SetUp();
        m_names = {UniqueName(), UniqueName(L"Global\\")};
    }
    RingPublisherNames m_names;
};

TEST_F(RingPublisherHomes, MovesIntoTheGlobalRingWhenItAppears) {
    RingPublisher publisher(OwnSid(), SmallFormat(), m_names, FakeOptions());
    ASSERT_EQ(publisher.Start(), S_OK);
    EXPECT_EQ(publisher.Scope(), RingScope::kSession);
    Fill(publisher.BeginFrame(), publisher.Layout().frameBytes, 0x12121212);
    publisher.EndFrame(1);
    FrameRingReader sessionReader(OpenSection(m_names.session), &kFakePlatform);

    // The media source's part in session 0: a section of the layout's size that
    // only it and the owner may open, holding nothing yet.
    RingSection sourceSection;
    ASSERT_EQ(RingSection::Create(m_names.global, publisher.Layout().layoutBytes, OwnSid(),
                                  RingAccess::kRead, &sourceSection),
              S_OK);
    FrameRingReader globalReader(std::move(sourceSection), &kFakePlatform);
    std::vector<uint8_t> frame(publisher.Layout().frameBytes);
    RingFrameInfo info;
    EXPECT_EQ(globalReader.ReadNewest(0, frame.data(), frame.size(), &info), RingRead::kBadLayout);

    EXPECT_TRUE(publisher.Poll());
    EXPECT_EQ(publisher.Scope(), RingScope::kSession) << "looked again before a probe period";
    g_now += RingPublisher::kProbePeriod;
    EXPECT_TRUE(publisher.Poll());
    EXPECT_EQ(publisher.Scope(), RingScope::kGlobal);
    for (const std::wstring& note : publisher.TakeNotes()) ADD_FAILURE() << "note: " << note;

    const RingWriterStatus session = sessionReader.Status();
    EXPECT_FALSE(session.alive);
    EXPECT_TRUE(session.ended);
    Fill(publisher.BeginFrame(), publisher.Layout().frameBytes, 0x34343434);
    publisher.EndFrame(2);
    ASSERT_EQ(globalReader.ReadNewest(0, frame.data(), frame.size(), &info), RingRead::kFrame);
    EXPECT_TRUE(AllEqual(frame, info.frameBytes, 0x34343434));
    EXPECT_EQ(info.frameNumber, 2u) << "numbers go on from the session ring's";
}

TEST_F(RingPublisherHomes, StaysInTheSessionWhenTheGlobalRingCannotTakeItsFrames) {
    RingSection tooSmall;
    ASSERT_EQ(RingSection::Create(m_names.global, kRingPageBytes * 2, OwnSid(), RingAccess::kRead,
                                  &tooSmall),
              S_OK);
    RingPublisher publisher(OwnSid(), SmallFormat(), m_names, FakeOptions());
    ASSERT_EQ(publisher.Start(), S_OK);
    EXPECT_EQ(publisher.Scope(), RingScope::kSession);
    EXPECT_EQ(publisher.TakeNotes().size(), 1u);
    for (int i = 0; i < 3; ++i) {
        g_now += RingPublisher::kProbePeriod;
        EXPECT_TRUE(publisher.Poll());
    }
    EXPECT_EQ(publisher.Scope(), RingScope::kSession);
    EXPECT_TRUE(publisher.TakeNotes().empty()) << "a refusal is told once";
}

TEST_F(RingPublisherHomes, SecondPublisherOfTheSessionIsRefused) {
    RingPublisher first(OwnSid(), SmallFormat(), m_names, FakeOptions());
    ASSERT_EQ(first.Start(), S_OK);
    g_pid = 200;
    RingPublisher second(OwnSid(), SmallFormat(), m_names, FakeOptions());
    uint32_t busy = 0;
    EXPECT_EQ(second.Start(&busy), HRESULT_FROM_WIN32(ERROR_BUSY));
    EXPECT_EQ(busy, 100u);
}

}  // namespace
