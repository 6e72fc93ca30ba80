// Worker threads a test starts together and waits for together. Their handles
// close with the vector, also when an assertion ends the test early.
#pragma once

#include <windows.h>

#include <vector>

#include "common/unique_resource.h"

using ThreadGroup = std::vector<UniqueHandle>;

// Starts a thread running start(context) and adds it to the group.
void StartThread(ThreadGroup& group, LPTHREAD_START_ROUTINE start, void* context);

// WAIT_OBJECT_0 once every thread of the group has ended within timeoutMs (a
// thread that failed to start counts as not ended: WAIT_FAILED).
DWORD WaitForAll(const ThreadGroup& group, DWORD timeoutMs);
