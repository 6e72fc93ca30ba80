/*
 * Collects owned thread handles and waits for them in a single call, which limits a group to
 * MAXIMUM_WAIT_OBJECTS (64) threads.
 */
#include "thread_group.h"

void StartThread(ThreadGroup& group, LPTHREAD_START_ROUTINE start, void* context) {
    group.emplace_back(CreateThread(nullptr, 0, start, context, 0, nullptr));
}

DWORD WaitForAll(const ThreadGroup& group, DWORD timeoutMs) {
    std::vector<HANDLE> handles;
    for (const UniqueHandle& thread : group) {
        // A failed CreateThread left an empty entry here.
        if (!thread) return WAIT_FAILED;
        handles.push_back(thread.get());
    }
    if (handles.empty() || handles.size() > MAXIMUM_WAIT_OBJECTS) return WAIT_FAILED;
    return WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), TRUE,
                                  timeoutMs);
}
