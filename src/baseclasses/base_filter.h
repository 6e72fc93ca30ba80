// The filter object every filter of the module derives from: state, reference
// clock, graph membership and filter info. Holds no reference on its graph.
#pragma once

#include <windows.h>
#include <dshow.h>
#include <wrl/client.h>

#include "common/critsec.h"
#include "reftime.h"
#include "setup_data.h"
#include "unknown.h"

class CBasePin;

typedef AMOVIESETUP_FILTER* LPAMOVIESETUP_FILTER;

class CBaseFilter : public CUnknown, public IBaseFilter, public IAMovieSetup {
public:
    // lock: the filter's state lock, owned by the derived class; it may not be
    // used before the derived constructor has run.
    CBaseFilter(const char* name, IUnknown* outer, CCritSec* lock, REFCLSID clsid);
    ~CBaseFilter() override;

    DECLARE_IUNKNOWN
    // IBaseFilter, IMediaFilter, IPersist, IAMovieSetup, IUnknown.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** out) override;

    virtual int GetPinCount() = 0;
    // Borrowed pointer, no reference added; null for a position out of range.
    virtual CBasePin* GetPin(int n) = 0;
    // Null here: Register and Unregister then answer S_FALSE.
    virtual LPAMOVIESETUP_FILTER GetSetupData();

    // IPersist
    STDMETHODIMP GetClassID(CLSID* clsid) override;
    // IMediaFilter
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME tStart) override;
    STDMETHODIMP GetState(DWORD milliSecsTimeout, FILTER_STATE* state) override;
    STDMETHODIMP SetSyncSource(IReferenceClock* clock) override;
    STDMETHODIMP GetSyncSource(IReferenceClock** clock) override;
    // IBaseFilter
    STDMETHODIMP EnumPins(IEnumPins** ppEnum) override;
    STDMETHODIMP FindPin(LPCWSTR id, IPin** ppPin) override;
    STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override;
    STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
    STDMETHODIMP QueryVendorInfo(LPWSTR* vendorInfo) override;
    // IAMovieSetup
    STDMETHODIMP Register() override;
    STDMETHODIMP Unregister() override;

    // Sends an event to the graph through its IMediaEventSink; E_NOTIMPL outside a
    // graph. EC_COMPLETE carries this filter as its second parameter.
    HRESULT NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2);

    IFilterGraph* GetFilterGraph() { return m_pGraph; }
    bool IsActive();
    bool IsStopped();

    // Changes whenever the set of pins changes; pin enumerators compare it.
    LONG GetPinVersion() { return m_PinVersion; }
    void IncrementPinVersion() { InterlockedIncrement(&m_PinVersion); }

protected:
    // The state, clock, start time and graph membership change only under the
    // filter's state lock; GetState and the pins' IsStopped read m_State without it.
    FILTER_STATE m_State = State_Stopped;              // guarded by *m_pLock
    Microsoft::WRL::ComPtr<IReferenceClock> m_pClock;  // guarded by *m_pLock; owned, may be null
    CRefTime m_tStart;                                 // guarded by *m_pLock
    CLSID m_clsid;
    CCritSec* m_pLock;
    WCHAR* m_pName = nullptr;            // guarded by *m_pLock; owned copy of the graph's name
    IFilterGraph* m_pGraph = nullptr;    // guarded by *m_pLock; borrowed: the graph owns us
    IMediaEventSink* m_pSink = nullptr;  // guarded by *m_pLock; borrowed from m_pGraph
    LONG m_PinVersion = 1;
};
