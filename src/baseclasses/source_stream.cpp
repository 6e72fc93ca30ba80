// The source pin's streaming thread. Commands are looked at only between samples.
#include "source_stream.h"

#include <wrl/client.h>

#include "source.h"

namespace {
// How long the loop waits for a command when no buffer could be had.
constexpr DWORD kNoBufferRetryMs = 50;
}  // namespace

CSourceStream::CSourceStream(const char* objectName, HRESULT* phr, CSource* pms, LPCWSTR pName)
    : CBaseOutputPin(objectName, pms, pms->pStateLock(), phr, pName), m_pFilter(pms) {
    HRESULT hr = pms->AddPin(this);
    if (FAILED(hr) && phr) *phr = hr;
}

CSourceStream::~CSourceStream() {
    m_pFilter->RemovePin(this);
}

BOOL CSourceStream::CheckRequest(Command* pCom) {
    DWORD param = 0;
    if (!CAMThread::CheckRequest(&param)) return FALSE;
    if (pCom) *pCom = static_cast<Command>(param);
    return TRUE;
}

HRESULT CSourceStream::Active() {
    CAutoLock lock(m_pFilter->pStateLock());
    if (m_pFilter->IsActive()) return S_FALSE;
    if (!IsConnected()) return NOERROR;
    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr)) return hr;
    if (!Create()) return E_FAIL;
    hr = Init();
    if (FAILED(hr)) {
        Close();
        CBaseOutputPin::Inactive();
        return hr;
    }
    return Pause();
}

HRESULT CSourceStream::Inactive() {
    CAutoLock lock(m_pFilter->pStateLock());
    if (!IsConnected()) return NOERROR;
    // Decommit first: a thread waiting in GetBuffer is released and sees the stop.
    HRESULT hr = CBaseOutputPin::Inactive();
    if (FAILED(hr)) return hr;
    if (ThreadExists()) {
        hr = Stop();
        if (FAILED(hr)) {
            // The thread already ended (OnThreadCreate failed): only collect it.
            Close();
            return NOERROR;
        }
        hr = Exit();
        Close();
        if (FAILED(hr)) return hr;
    }
    return NOERROR;
}

DWORD CSourceStream::ThreadProc() {
    Command com;
    do {
        com = GetRequest();
        if (com != CMD_INIT) Reply(static_cast<DWORD>(E_UNEXPECTED));
    } while (com != CMD_INIT);

    HRESULT hr = OnThreadCreate();
    if (FAILED(hr)) {
        OnThreadDestroy();
        Reply(static_cast<DWORD>(hr));
        return 1;
    }
    Reply(NOERROR);

    do {
        com = GetRequest();
        switch (com) {
            case CMD_EXIT: Reply(NOERROR); break;
            case CMD_RUN:
            case CMD_PAUSE:
                Reply(NOERROR);
                DoBufferProcessingLoop();
                break;
            case CMD_STOP: Reply(NOERROR); break;
            default: Reply(static_cast<DWORD>(E_NOTIMPL)); break;
        }
    } while (com != CMD_EXIT);

    OnThreadDestroy();
    return 0;
}

bool CSourceStream::AnswerLoopCommand(Command com) {
    // Pause and run both mean "keep going"; stop ends the loop.
    if (com == CMD_RUN || com == CMD_PAUSE) {
        Reply(NOERROR);
    } else if (com != CMD_STOP) {
        Reply(static_cast<DWORD>(E_UNEXPECTED));
    }
    return com != CMD_STOP;
}

HRESULT CSourceStream::DoBufferProcessingLoop() {
    OnThreadStartPlay();
    Command com = CMD_PAUSE;
    do {
        while (!CheckRequest(&com)) {
            // Put in place, not attached: mingw-w64's ComPtr::Attach adds a reference.
            Microsoft::WRL::ComPtr<IMediaSample> sample;
            HRESULT hr = GetDeliveryBuffer(sample.GetAddressOf(), nullptr, nullptr, 0);
            if (FAILED(hr) || !sample) {
                // A decommitted allocator: the stop command is on its way. Wait for
                // it rather than spin; the bound retries an allocator that failed
                // for another reason.
                WaitForRequest(kNoBufferRetryMs);
                continue;
            }
            hr = FillBuffer(sample.Get());
            const HRESULT delivered = hr == S_OK ? Deliver(sample.Get()) : S_OK;
            sample.Reset();
            if (hr == S_OK) {
                // Downstream refused or is flushing/stopping: its own choice to end.
                if (delivered != S_OK) return S_OK;
                continue;
            }
            DeliverEndOfStream();
            if (hr == S_FALSE) return S_OK;
            m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
            return hr;
        }
    } while (AnswerLoopCommand(com));
    return S_FALSE;
}
