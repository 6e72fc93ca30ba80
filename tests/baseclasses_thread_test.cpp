// CAMThread's command/reply handshake.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <vector>

#include "baseclasses/am_thread.h"

namespace {

enum : DWORD { kEcho = 1, kPeek = 2, kQuit = 3, kWait = 4 };

// Replies to every command with its value plus 100; kPeek spins on CheckRequest
// until the next command arrives, replying 7 first.
class EchoThread : public CAMThread {
public:
    DWORD ThreadProc() override {
        for (;;) {
            DWORD command = GetRequest();
            if (command == kQuit) {
                Reply(0);
                return 0;
            }
            if (command == kPeek) {
                Reply(7);
                DWORD next = 0;
                while (!CheckRequest(&next)) ++spins;
                peeked = next;
                continue;  // GetRequest returns the same command at once
            }
            if (command == kWait) {
                Reply(8);
                // Blocks instead of spinning: counts how often the bound ran out.
                while (!WaitForRequest(10)) ++timeouts;
                DWORD next = 0;
                if (CheckRequest(&next)) peeked = next;  // the wait did not take it
                continue;
            }
            Reply(command + 100);
        }
    }
    std::atomic<long> spins{0};
    std::atomic<long> timeouts{0};
    std::atomic<DWORD> peeked{0};
};

class SilentThread : public CAMThread {
public:
    DWORD ThreadProc() override { return 0; }  // ends without any reply
};

TEST(AMThread, CallWorkerReturnsTheReply) {
    EchoThread thread;
    EXPECT_FALSE(thread.ThreadExists());
    EXPECT_EQ(thread.CallWorker(kEcho), DWORD(E_FAIL)) << "no worker yet";
    ASSERT_TRUE(thread.Create());
    EXPECT_FALSE(thread.Create()) << "one worker at a time";
    EXPECT_TRUE(thread.ThreadExists());
    for (DWORD value : {DWORD(kEcho), DWORD(40), DWORD(7000)})
        EXPECT_EQ(thread.CallWorker(value), value + 100);
    EXPECT_EQ(thread.CallWorker(kQuit), 0u);
    thread.Close();
    EXPECT_FALSE(thread.ThreadExists());
    ASSERT_TRUE(thread.Create()) << "a closed thread can be started again";
    EXPECT_EQ(thread.CallWorker(5), 105u);
    EXPECT_EQ(thread.CallWorker(kQuit), 0u);
    thread.Close();
}

TEST(AMThread, CheckRequestSeesAPendingCommandWithoutWaiting) {
    EchoThread thread;
    ASSERT_TRUE(thread.Create());
    EXPECT_EQ(thread.CallWorker(kPeek), 7u);
    Sleep(20);
    EXPECT_GT(thread.spins.load(), 0) << "the worker kept running between checks";
    EXPECT_EQ(thread.CallWorker(9), 109u);
    EXPECT_EQ(thread.peeked.load(), 9u);
    EXPECT_EQ(thread.CallWorker(kQuit), 0u);
    thread.Close();
}

TEST(AMThread, WaitForRequestBlocksUntilACommandAndLeavesItPending) {
    EchoThread thread;
    ASSERT_TRUE(thread.Create());
    EXPECT_EQ(thread.CallWorker(kWait), 8u);
    Sleep(100);
    const long timeouts = thread.timeouts.load();
    EXPECT_GE(timeouts, 1) << "the bound ran out while no command came";
    EXPECT_LT(timeouts, 50) << "a 10 ms bound over 100 ms is no busy loop";
    EXPECT_EQ(thread.CallWorker(11), 111u);
    EXPECT_EQ(thread.peeked.load(), 11u);
    EXPECT_EQ(thread.CallWorker(kQuit), 0u);
    thread.Close();
}

TEST(AMThread, CallerIsNotLeftWaitingWhenTheWorkerEnds) {
    SilentThread thread;
    ASSERT_TRUE(thread.Create());
    EXPECT_EQ(thread.CallWorker(1), DWORD(E_FAIL));
    thread.Close();
}

}  // namespace
