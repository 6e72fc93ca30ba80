// A worker thread with a command/reply handshake: one caller at a time hands the
// worker a command and waits for its reply.
#pragma once

#include <windows.h>

#include "common/critsec.h"
#include "common/unique_resource.h"

class CAMThread {
public:
    CAMThread();
    virtual ~CAMThread();  // waits for a running thread to end

    CAMThread(const CAMThread&) = delete;
    CAMThread& operator=(const CAMThread&) = delete;

    // Starts the worker; FALSE when it already runs or cannot be started.
    BOOL Create();
    // Hands the worker a command and returns its reply; E_FAIL without a worker.
    DWORD CallWorker(DWORD dwParam);
    // Waits for the worker to end, then forgets it.
    void Close();
    BOOL ThreadExists() const { return m_hThread.valid(); }

    // Worker side: waits for the next command.
    DWORD GetRequest();
    // Worker side: TRUE and the command when one is pending; never waits.
    BOOL CheckRequest(DWORD* pParam);
    // Worker side: waits up to timeoutMs for a command without taking it; TRUE
    // when one is pending.
    BOOL WaitForRequest(DWORD timeoutMs);
    // Worker side: set while a command is pending, to wait on beside other handles.
    HANDLE RequestEvent() const { return m_EventSend.get(); }
    // Worker side: answers the pending command.
    void Reply(DWORD dw);

    virtual DWORD ThreadProc() = 0;

protected:
    CCritSec m_AccessLock;  // one CallWorker at a time
    CCritSec m_WorkerLock;  // for the worker's own use

private:
    static DWORD WINAPI InitialThreadProc(LPVOID self);

    UniqueHandle m_hThread;        // guarded by m_AccessLock
    UniqueHandle m_EventSend;      // manual reset: set while a command is pending
    UniqueHandle m_EventComplete;  // auto reset: the reply is there
    // Guarded by m_AccessLock on the caller's side; the worker reads it only while
    // m_EventSend is set, that is between the caller's write and its wait's end.
    DWORD m_dwParam = 0;
    // Written by the worker before it sets m_EventComplete, read by the caller after.
    DWORD m_dwReturnVal = 0;
};
