// An output pin that delivers through the downstream pin's IMemInputPin, with the
// allocator decision. Commits the allocator only while the filter is active.
#pragma once

#include <windows.h>
#include <dshow.h>
#include <wrl/client.h>

#include "base_pin.h"

class CBaseOutputPin : public CBasePin {
public:
    CBaseOutputPin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
                   LPCWSTR pinName);
    ~CBaseOutputPin() override;

    // Sets the buffer count and size on the allocator; pProp holds the downstream
    // request. A failure breaks the connection.
    virtual HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) = 0;
    // The input pin's allocator if it has one and it takes our sizes, else our own.
    virtual HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** pAlloc);
    // A new CLSID_MemoryAllocator.
    virtual HRESULT InitAllocator(IMemAllocator** ppAlloc);

    virtual HRESULT GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStart,
                                      REFERENCE_TIME* pEnd, DWORD dwFlags);
    virtual HRESULT Deliver(IMediaSample* sample);
    virtual HRESULT DeliverEndOfStream();
    virtual HRESULT DeliverBeginFlush();
    virtual HRESULT DeliverEndFlush();
    virtual HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

    HRESULT Active() override;    // commits the allocator
    HRESULT Inactive() override;  // decommits it, which releases a waiting GetBuffer
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT BreakConnect() override;
    HRESULT CheckConnect(IPin* pin) override;

protected:
    Microsoft::WRL::ComPtr<IMemAllocator> m_pAllocator;  // owned while connected
    Microsoft::WRL::ComPtr<IMemInputPin> m_pInputPin;    // owned while connected
};
