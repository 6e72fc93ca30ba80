/*
 * Keeps a PatternWindow alive on a second thread: the constructor starts Main and waits for its
 * event, and the destructor ends the message loop with WM_QUIT and waits for the thread.
 */
#include "pattern_window_thread.h"

WindowOnThread::WindowOnThread(const RECT& rect, COLORREF background,
                               std::vector<ColourBlock> blocks)
    : m_rect(rect), m_background(background), m_blocks(std::move(blocks)) {
    m_ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_thread = CreateThread(nullptr, 0, Main, this, 0, &m_threadId);
    // Longer than the 10 seconds PatternWindow itself may wait for the screen.
    if (m_thread) WaitForSingleObject(m_ready, 15000);
}

WindowOnThread::~WindowOnThread() {
    if (m_thread) {
        PostThreadMessageW(m_threadId, WM_QUIT, 0, 0);
        WaitForSingleObject(m_thread, 15000);
        CloseHandle(m_thread);
    }
    CloseHandle(m_ready);
}

DWORD WINAPI WindowOnThread::Main(void* self) {
    auto* me = static_cast<WindowOnThread*>(self);
    PatternWindow window(me->m_rect, me->m_background, me->m_blocks);
    // The window lives on this thread's stack, so the pointer holds only while the loop runs. It
    // is set before the event that releases the constructor.
    me->m_window = window.IsShown() ? &window : nullptr;
    SetEvent(me->m_ready);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    me->m_window = nullptr;
    return 0;
}
