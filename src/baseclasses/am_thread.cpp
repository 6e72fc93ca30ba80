// The worker thread and its command handshake.
#include "am_thread.h"

// The request event is manual reset so that it stays set through GetRequest and CheckRequest until
// Reply clears it; the completion event is auto reset so that one reply releases one CallWorker.
CAMThread::CAMThread()
    : m_EventSend(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_EventComplete(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

CAMThread::~CAMThread() {
    // Close only waits and sends no command, so a worker that has not been told to end blocks
    // destruction.
    Close();
}

DWORD WINAPI CAMThread::InitialThreadProc(LPVOID self) {
    return static_cast<CAMThread*>(self)->ThreadProc();
}

BOOL CAMThread::Create() {
    CAutoLock lock(&m_AccessLock);
    // A worker that has returned still counts as existing until Close drops its handle, so a
    // restart needs Close first.
    if (ThreadExists() || !m_EventSend || !m_EventComplete) return FALSE;
    m_hThread.reset(CreateThread(nullptr, 0, InitialThreadProc, this, 0, nullptr));
    return m_hThread.valid();
}

DWORD CAMThread::CallWorker(DWORD dwParam) {
    CAutoLock lock(&m_AccessLock);
    if (!ThreadExists()) return static_cast<DWORD>(E_FAIL);
    m_dwParam = dwParam;
    SetEvent(m_EventSend.get());
    // The worker may also end without replying; do not wait for it forever then.
    HANDLE waits[2] = {m_EventComplete.get(), m_hThread.get()};
    // When both handles are signalled the lower index wins, so a worker that replies and exits at
    // once still delivers its reply instead of E_FAIL.
    DWORD which = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (which != WAIT_OBJECT_0) {
        // Otherwise the next worker would find this abandoned command pending.
        ResetEvent(m_EventSend.get());
        return static_cast<DWORD>(E_FAIL);
    }
    return m_dwReturnVal;
}

void CAMThread::Close() {
    if (!m_hThread) return;
    WaitForSingleObject(m_hThread.get(), INFINITE);
    m_hThread.reset();
}

DWORD CAMThread::GetRequest() {
    WaitForSingleObject(m_EventSend.get(), INFINITE);
    return m_dwParam;
}

BOOL CAMThread::CheckRequest(DWORD* pParam) {
    if (WaitForSingleObject(m_EventSend.get(), 0) != WAIT_OBJECT_0) return FALSE;
    if (pParam) *pParam = m_dwParam;
    return TRUE;
}

BOOL CAMThread::WaitForRequest(DWORD timeoutMs) {
    return WaitForSingleObject(m_EventSend.get(), timeoutMs) == WAIT_OBJECT_0;
}

void CAMThread::Reply(DWORD dw) {
    m_dwReturnVal = dw;
    // Clear the request before releasing the caller, who may send the next one.
    ResetEvent(m_EventSend.get());
    SetEvent(m_EventComplete.get());
}
