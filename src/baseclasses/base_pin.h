// The pin base: connection in both directions, media-type negotiation and the
// pin's IQualityControl. A pin's references are its filter's; it never deletes itself.
#pragma once

#include <windows.h>
#include <dshow.h>
#include <wrl/client.h>

#include "common/critsec.h"
#include "media_type.h"
#include "unknown.h"

class CBaseFilter;

class CBasePin : public CUnknown, public IPin, public IQualityControl {
public:
    // lock: the lock that guards the pin's connection state (the filter's state
    // lock for the module's pins). pinName is copied.
    CBasePin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
             LPCWSTR pinName, PIN_DIRECTION dir);
    ~CBasePin() override;

    DECLARE_IUNKNOWN
    // IPin, IQualityControl, IUnknown.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** out) override;
    STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

    // Negotiation hooks.
    virtual HRESULT CheckMediaType(const CMediaType* pmt) = 0;
    // Deep copy into m_mt.
    virtual HRESULT SetMediaType(const CMediaType* pmt);
    // The offered types by position from 0; anything but S_OK ends the list.
    // Default: no types (E_UNEXPECTED).
    virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType);

    // Connection hooks. CheckConnect refuses a peer of the same direction.
    virtual HRESULT CheckConnect(IPin* pin);
    virtual HRESULT BreakConnect();
    virtual HRESULT CompleteConnect(IPin* receivePin);

    // State hooks, called by the filter for connected pins.
    virtual HRESULT Active();
    virtual HRESULT Inactive();
    virtual HRESULT Run(REFERENCE_TIME tStart);

    // IPin
    STDMETHODIMP Connect(IPin* receivePin, const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP ConnectedTo(IPin** pin) override;
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP QueryPinInfo(PIN_INFO* info) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION* dir) override;
    STDMETHODIMP QueryId(LPWSTR* id) override;
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
    STDMETHODIMP QueryInternalConnections(IPin** pins, ULONG* count) override;
    // Input pins accept these (S_OK); an output pin answers E_UNEXPECTED, as the
    // stream flows away from it.
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    // IQualityControl: passed on to the sink when one is set, else E_NOTIMPL.
    STDMETHODIMP Notify(IBaseFilter* sender, Quality q) override;
    // The sink is not AddRef'ed (the documented contract).
    STDMETHODIMP SetSink(IQualityControl* piqc) override;

    bool IsConnected() const { return m_Connected != nullptr; }
    IPin* GetConnected() { return m_Connected.Get(); }  // borrowed
    bool IsStopped();
    LPWSTR Name() { return m_pName; }

    // Changes whenever the offered types change; media-type enumerators compare it
    // and answer VFW_E_ENUM_OUT_OF_SYNC until Reset.
    LONG GetMediaTypeVersion() { return m_TypeVersion; }
    void IncrementTypeVersion() { InterlockedIncrement(&m_TypeVersion); }

protected:
    // The connection and its type change only under the pin lock (the filter's
    // state lock); a derived pin may guard m_mt further (the capture pin does).
    CMediaType m_mt;         // guarded by *m_pLock
    CBaseFilter* m_pFilter;  // the owner
    CCritSec* m_pLock;
    Microsoft::WRL::ComPtr<IPin> m_Connected;  // guarded by *m_pLock; owned while connected
    WCHAR* m_pName = nullptr;                  // owned copy
    PIN_DIRECTION m_dir;
    IQualityControl* m_pQSink = nullptr;  // guarded by *m_pLock; not AddRef'ed, by contract
    bool m_bRunTimeError = false;
    REFERENCE_TIME m_tStart = 0;
    REFERENCE_TIME m_tStop = MAXLONGLONG;
    double m_dRate = 1.0;
    LONG m_TypeVersion = 1;

private:
    HRESULT AgreeMediaType(IPin* receivePin, const CMediaType* partial);
    HRESULT TryTypesFrom(IPin* receivePin, const CMediaType* partial, IEnumMediaTypes* types);
    HRESULT AttemptConnection(IPin* receivePin, const CMediaType* pmt);
    void DropConnection();
};
