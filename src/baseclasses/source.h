// A source filter: owns its output pins (CSourceStream) in a table and the state
// lock they share. Deletes its pins, last first, when it goes.
#pragma once

#include <windows.h>
#include <dshow.h>

#include "base_filter.h"
#include "common/critsec.h"

class CSourceStream;

class CSource : public CBaseFilter {
public:
    CSource(const char* name, IUnknown* outer, CLSID clsid);
    CSource(const char* name, IUnknown* outer, CLSID clsid, HRESULT* phr);
    ~CSource() override;

    int GetPinCount() override;
    CBasePin* GetPin(int n) override;

    // Called by the CSourceStream constructor and destructor. The table is
    // allocated with new[] and replaced by one of the new size on each call.
    HRESULT AddPin(CSourceStream* pin);
    HRESULT RemovePin(CSourceStream* pin);

    CCritSec* pStateLock() { return &m_cStateLock; }

protected:
    int m_iPins = 0;                        // guarded by m_cStateLock
    CSourceStream** m_paStreams = nullptr;  // guarded by m_cStateLock
    CCritSec m_cStateLock;
};
