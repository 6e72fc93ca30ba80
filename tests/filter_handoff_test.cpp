// The one-frame handoff between a grab thread and a streaming thread: empty at
// first, a frame in and the same frame out, a replaced or cleared frame's sample
// given back, the grab side's wait for room ended by a take, a wake or its
// time-out, and two threads passing frames one at a time, each exactly once.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <climits>
#include <thread>
#include <utility>
#include <vector>

#include "common/unique_resource.h"
#include "fake_media.h"
#include "filter/frame_handoff.h"
#include "graph_helpers.h"
#include "ref_count.h"

namespace {

// Signalled now, without waiting.
bool Signalled(HANDLE event) {
    return WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

FrameHandoff::Frame FrameOf(IMediaSample* sample, HRESULT result, LONGLONG run) {
    FrameHandoff::Frame frame;
    frame.sample = sample;
    frame.result = result;
    frame.run = run;
    return frame;
}

TEST(FrameHandoff, StartsEmpty) {
    FrameHandoff handoff;
    ASSERT_TRUE(handoff.Valid());
    EXPECT_TRUE(handoff.Empty());
    EXPECT_TRUE(handoff.WaitForRoom(nullptr, 0)) << "room at once";
    EXPECT_FALSE(Signalled(handoff.FilledEvent())) << "nothing was put";
    FrameHandoff::Frame frame;
    EXPECT_FALSE(handoff.Take(&frame));
    EXPECT_EQ(nullptr, frame.sample.Get());
}

// What was put comes out as it went in, once; the handoff holds the sample only
// while the frame is in it.
TEST(FrameHandoff, TakeGivesWhatWasPutAndMakesRoom) {
    struct Case {
        const char* name;
        bool withSample;
        HRESULT result;
        LONGLONG run;
    };
    const Case cases[] = {
        {"a grabbed frame", true, S_OK, 1},
        {"a grab that failed carries no sample", false, E_OUTOFMEMORY, 7},
        {"a late run", true, S_OK, LLONG_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSample sample(16);
        FrameHandoff handoff;
        ASSERT_TRUE(handoff.Valid());
        handoff.Put(FrameOf(c.withSample ? &sample : nullptr, c.result, c.run));
        EXPECT_FALSE(handoff.Empty());
        EXPECT_FALSE(handoff.WaitForRoom(nullptr, 0)) << "full";
        EXPECT_EQ(c.withSample ? 2u : 1u, RefCount(&sample)) << "the handoff holds the sample";
        EXPECT_TRUE(Signalled(handoff.FilledEvent()));
        EXPECT_FALSE(Signalled(handoff.FilledEvent())) << "the filled event resets itself";
        {
            FrameHandoff::Frame taken;
            ASSERT_TRUE(handoff.Take(&taken));
            EXPECT_EQ(c.withSample ? &sample : nullptr, taken.sample.Get());
            EXPECT_EQ(Hex(c.result), Hex(taken.result));
            EXPECT_EQ(c.run, taken.run);
            EXPECT_EQ(c.withSample ? 2u : 1u, RefCount(&sample)) << "moved out, not copied";
            EXPECT_TRUE(handoff.Empty());
            EXPECT_TRUE(handoff.WaitForRoom(nullptr, 0)) << "room again";
            FrameHandoff::Frame again;
            EXPECT_FALSE(handoff.Take(&again)) << "taken once only";
            EXPECT_EQ(nullptr, again.sample.Get());
        }
        EXPECT_EQ(1u, RefCount(&sample)) << "the taker's reference went with its frame";
    }
}

// A frame that is not taken is let go by a Put over it or by Clear: its sample
// goes back at once, and nothing of it can be taken afterwards.
TEST(FrameHandoff, ReplacedAndClearedFramesGiveTheirSamplesBack) {
    {
        SCOPED_TRACE("put over an untaken frame");
        FakeSample first(16), second(16);
        FrameHandoff handoff;
        handoff.Put(FrameOf(&first, S_OK, 1));
        handoff.Put(FrameOf(&second, S_OK, 2));
        EXPECT_EQ(1u, RefCount(&first)) << "the replaced sample was released";
        EXPECT_EQ(2u, RefCount(&second));
        FrameHandoff::Frame taken;
        ASSERT_TRUE(handoff.Take(&taken));
        EXPECT_EQ(&second, taken.sample.Get());
        EXPECT_EQ(2, taken.run);
        EXPECT_FALSE(handoff.Take(&taken)) << "the replaced frame is gone";
        taken = FrameHandoff::Frame();
        EXPECT_EQ(1u, RefCount(&second));
    }
    for (bool full : {true, false}) {
        SCOPED_TRACE(full ? "clear a full handoff" : "clear an empty handoff");
        FakeSample sample(16);
        FrameHandoff handoff;
        if (full) handoff.Put(FrameOf(&sample, S_OK, 3));
        handoff.Clear();
        EXPECT_EQ(1u, RefCount(&sample)) << "the cleared sample was released";
        EXPECT_TRUE(handoff.Empty());
        EXPECT_TRUE(handoff.WaitForRoom(nullptr, 0)) << "room again";
        // A consumer woken by the cleared frame's Put finds nothing to take.
        EXPECT_EQ(full, Signalled(handoff.FilledEvent()));
        FrameHandoff::Frame taken;
        EXPECT_FALSE(handoff.Take(&taken));
        // Usable as before.
        handoff.Put(FrameOf(&sample, S_OK, 4));
        ASSERT_TRUE(handoff.Take(&taken));
        EXPECT_EQ(4, taken.run);
    }
}

// The grab side's wait: room wins over a wake; a full handoff answers false on a
// wake or at the time-out, and true as soon as the other side takes the frame.
TEST(FrameHandoff, WaitForRoomEndsOnATakeAWakeOrItsTimeOut) {
    enum Wake { kNoHandle, kQuiet, kSignalled };
    struct Case {
        const char* name;
        bool full;
        Wake wake;
        bool takeMeanwhile;  // another thread takes the frame after a while
        DWORD timeoutMs;
        bool expected;
        DWORD atLeastMs;  // the wait lasts at least this long (less the tick)
    };
    const Case cases[] = {
        {"empty, woken too", false, kSignalled, false, 5000, true, 0},
        {"empty, no wake handle", false, kNoHandle, false, 5000, true, 0},
        {"full, woken", true, kSignalled, false, 5000, false, 0},
        {"full, no wake handle, times out", true, kNoHandle, false, 100, false, 100},
        {"full, wake not signalled, times out", true, kQuiet, false, 100, false, 100},
        {"full, taken meanwhile", true, kQuiet, true, 5000, true, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSample sample(16);
        FrameHandoff handoff;
        UniqueHandle wake(CreateEventW(nullptr, FALSE, c.wake == kSignalled, nullptr));
        ASSERT_TRUE(wake);
        if (c.full) handoff.Put(FrameOf(&sample, S_OK, 1));
        std::thread taker;
        if (c.takeMeanwhile) {
            taker = std::thread([&handoff] {
                Sleep(50);
                FrameHandoff::Frame frame;
                handoff.Take(&frame);
            });
        }
        const ULONGLONG begin = GetTickCount64();
        const bool room =
            handoff.WaitForRoom(c.wake == kNoHandle ? nullptr : wake.get(), c.timeoutMs);
        const ULONGLONG waited = GetTickCount64() - begin;
        if (taker.joinable()) taker.join();
        EXPECT_EQ(c.expected, room);
        // Generous: the tick is 10-16 ms coarse, and a wake or take must not
        // wait anywhere near the long time-out.
        if (c.atLeastMs > 0) {
            EXPECT_GE(waited + 20, c.atLeastMs);
        }
        if (c.timeoutMs >= 5000) {
            EXPECT_LT(waited, 3000u) << "a wake or take ends the wait";
        }
        EXPECT_EQ(!c.full || c.takeMeanwhile, handoff.Empty());
        handoff.Clear();
        EXPECT_EQ(1u, RefCount(&sample));
    }
}

// A producer that waits for room before each Put and a consumer woken by the
// filled event: every frame arrives once, in order, never two waiting at once,
// and every sample reference comes back.
TEST(FrameHandoff, TwoThreadsPassEveryFrameOnceInOrder) {
    constexpr int kFrames = 500;
    constexpr int kPool = 3;
    std::vector<FakeSample*> pool;
    for (int i = 0; i < kPool; ++i) pool.push_back(new FakeSample(16));
    {
        FrameHandoff handoff;
        ASSERT_TRUE(handoff.Valid());
        UniqueHandle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        ASSERT_TRUE(stop);
        std::atomic<int> roomFailures{0}, notEmptyAtPut{0}, wakeFailures{0}, emptyTakes{0},
            wrongResults{0};
        std::vector<LONGLONG> runs;
        std::vector<IMediaSample*> samples;

        std::thread producer([&] {
            for (int i = 0; i < kFrames; ++i) {
                if (!handoff.WaitForRoom(stop.get(), 5000)) {
                    ++roomFailures;
                    return;
                }
                if (!handoff.Empty()) ++notEmptyAtPut;
                handoff.Put(FrameOf(pool[i % kPool], i % 5 == 4 ? E_FAIL : S_OK, i));
                if (i % 11 == 0) Sleep(1);  // the consumer waits too, now and then
            }
        });
        std::thread consumer([&] {
            while (static_cast<int>(runs.size()) < kFrames) {
                if (WaitForSingleObject(handoff.FilledEvent(), 5000) != WAIT_OBJECT_0) {
                    ++wakeFailures;
                    return;
                }
                FrameHandoff::Frame frame;
                if (!handoff.Take(&frame)) {
                    ++emptyTakes;
                    continue;
                }
                runs.push_back(frame.run);
                samples.push_back(frame.sample.Get());
                if (frame.result != (frame.run % 5 == 4 ? E_FAIL : S_OK)) ++wrongResults;
                if (runs.size() % 7 == 0) Sleep(1);  // the producer waits for room
            }
        });
        producer.join();
        if (roomFailures > 0 || wakeFailures > 0) SetEvent(stop.get());
        consumer.join();

        EXPECT_EQ(0, roomFailures.load()) << "the producer waited for room in vain";
        EXPECT_EQ(0, wakeFailures.load()) << "a Put did not wake the consumer";
        EXPECT_EQ(0, notEmptyAtPut.load()) << "room was reported while a frame waited";
        EXPECT_EQ(0, emptyTakes.load()) << "a wake without its frame";
        EXPECT_EQ(0, wrongResults.load()) << "a frame's result changed on the way";
        ASSERT_EQ(static_cast<size_t>(kFrames), runs.size());
        for (int i = 0; i < kFrames; ++i) {
            ASSERT_EQ(i, runs[static_cast<size_t>(i)]) << "frames out of order or lost";
            ASSERT_EQ(pool[i % kPool], samples[static_cast<size_t>(i)]) << i;
        }
        EXPECT_TRUE(handoff.Empty());
    }
    for (FakeSample* sample : pool) {
        EXPECT_EQ(1u, RefCount(sample)) << "a sample reference was kept";
        delete sample;
    }
}

}  // namespace
