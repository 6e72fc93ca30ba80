// A worker thread with a command/reply handshake: one caller at a time hands the
// worker a command and waits for its reply.
#pragma once

#include <windows.h>

#include "critsec.h"

class CAMThread {
public:
    CAMThread();
    virtual ~CAMThread();   // waits for a running thread to end

    CAMThread(const CAMThread&) = delete;
    CAMThread& operator=(const CAMThread&) = delete;

    // Starts the worker; FALSE when it already runs or cannot be started.
    BOOL Create();
    // Hands the worker a command and returns its reply; E_FAIL without a worker.
    DWORD CallWorker(DWORD dwParam);
    // Waits for the worker to end, then forgets it.
    void Close();
    BOOL ThreadExists() const { return m_hThread != nullptr; }

    // Worker side: waits for the next command.
    DWORD GetRequest();
    // Worker side: TRUE and the command when one is pending; never waits.
    BOOL CheckRequest(DWORD* pParam);
    // Worker side: answers the pending command.
    void Reply(DWORD dw);

    virtual DWORD ThreadProc() = 0;

protected:
    CCritSec m_AccessLock;   // one CallWorker at a time
    CCritSec m_WorkerLock;   // for the worker's own use

private:
    static DWORD WINAPI InitialThreadProc(LPVOID self);

    HANDLE m_hThread = nullptr;
    HANDLE m_EventSend;       // manual reset: set while a command is pending
    HANDLE m_EventComplete;   // auto reset: the reply is there
    DWORD m_dwParam = 0;
    DWORD m_dwReturnVal = 0;
};
