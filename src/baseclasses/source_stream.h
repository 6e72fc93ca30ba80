// A source filter's output pin with its streaming thread. The thread lives while
// the filter is paused or running and asks the pin for one sample at a time.
#pragma once

#include <windows.h>
#include <dshow.h>

#include "am_thread.h"
#include "output_pin.h"

class CSource;

class CSourceStream : public CAMThread, public CBaseOutputPin {
public:
    // Adds itself to pms; *phr is E_OUTOFMEMORY when that fails.
    CSourceStream(const char* objectName, HRESULT* phr, CSource* pms, LPCWSTR pName);
    ~CSourceStream() override;  // removes itself from the filter

protected:
    CSource* m_pFilter;

    // S_OK delivers the sample, S_FALSE ends the stream, a failure ends it and
    // reports EC_ERRORABORT with that result.
    virtual HRESULT FillBuffer(IMediaSample* pSample) = 0;
    // Once on the streaming thread before the first FillBuffer; a failure ends the thread.
    virtual HRESULT OnThreadCreate() { return NOERROR; }
    virtual HRESULT OnThreadDestroy() { return NOERROR; }
    virtual HRESULT OnThreadStartPlay() { return NOERROR; }

    HRESULT Active() override;    // commit, start the thread (Init, then Pause)
    HRESULT Inactive() override;  // decommit, stop the thread (Stop, Exit, Close)
    virtual HRESULT DoBufferProcessingLoop();
    DWORD ThreadProc() override;

    enum Command { CMD_INIT, CMD_PAUSE, CMD_RUN, CMD_STOP, CMD_EXIT };
    // The commands the pin sends its thread; the thread treats CMD_RUN like CMD_PAUSE.
    HRESULT Init() { return CallWorker(CMD_INIT); }
    HRESULT Exit() { return CallWorker(CMD_EXIT); }
    HRESULT Pause() { return CallWorker(CMD_PAUSE); }
    HRESULT Stop() { return CallWorker(CMD_STOP); }
    Command GetRequest() { return static_cast<Command>(CAMThread::GetRequest()); }
    BOOL CheckRequest(Command* pCom);
    // A command that reached the buffer loop: answered; false when it ends the loop.
    bool AnswerLoopCommand(Command com);
};
