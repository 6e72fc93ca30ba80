// The worker thread and its command handshake.
#include "am_thread.h"

CAMThread::CAMThread()
    : m_EventSend(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_EventComplete(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

CAMThread::~CAMThread() {
    Close();
    if (m_EventSend) CloseHandle(m_EventSend);
    if (m_EventComplete) CloseHandle(m_EventComplete);
}

DWORD WINAPI CAMThread::InitialThreadProc(LPVOID self) {
    return static_cast<CAMThread*>(self)->ThreadProc();
}

BOOL CAMThread::Create() {
    CAutoLock lock(&m_AccessLock);
    if (ThreadExists() || !m_EventSend || !m_EventComplete) return FALSE;
    m_hThread = CreateThread(nullptr, 0, InitialThreadProc, this, 0, nullptr);
    return m_hThread != nullptr;
}

DWORD CAMThread::CallWorker(DWORD dwParam) {
    CAutoLock lock(&m_AccessLock);
    if (!ThreadExists()) return static_cast<DWORD>(E_FAIL);
    m_dwParam = dwParam;
    SetEvent(m_EventSend);
    // The worker may also end without replying; do not wait for it forever then.
    HANDLE waits[2] = {m_EventComplete, m_hThread};
    DWORD which = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (which != WAIT_OBJECT_0) {
        ResetEvent(m_EventSend);
        return static_cast<DWORD>(E_FAIL);
    }
    return m_dwReturnVal;
}

void CAMThread::Close() {
    HANDLE thread = m_hThread;
    if (!thread) return;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    m_hThread = nullptr;
}

DWORD CAMThread::GetRequest() {
    WaitForSingleObject(m_EventSend, INFINITE);
    return m_dwParam;
}

BOOL CAMThread::CheckRequest(DWORD* pParam) {
    if (WaitForSingleObject(m_EventSend, 0) != WAIT_OBJECT_0) return FALSE;
    if (pParam) *pParam = m_dwParam;
    return TRUE;
}

void CAMThread::Reply(DWORD dw) {
    m_dwReturnVal = dw;
    // Clear the request before releasing the caller, who may send the next one.
    ResetEvent(m_EventSend);
    SetEvent(m_EventComplete);
}
