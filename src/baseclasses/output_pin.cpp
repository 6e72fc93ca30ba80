// Output-pin transport: allocator decision and delivery to the connected input pin.
#include "output_pin.h"

#include <utility>

// Connects an output pin to a downstream input pin and moves samples and stream events across.
// CheckConnect obtains the peer's IMemInputPin, CompleteConnect uses it to settle on an allocator,
// and BreakConnect lets go of both. Active commits that allocator so that GetDeliveryBuffer can
// hand out samples, and Inactive decommits it. Samples travel through m_pInputPin, while end of
// stream, flushes and new segments go to the connected pin itself, m_Connected.
CBaseOutputPin::CBaseOutputPin(const char* objectName, CBaseFilter* filter, CCritSec* lock,
                               HRESULT* phr, LPCWSTR pinName)
    : CBasePin(objectName, filter, lock, phr, pinName, PINDIR_OUTPUT) {}

CBaseOutputPin::~CBaseOutputPin() {
    // Virtual calls no longer reach derived classes here, so an override of BreakConnect does not
    // run at this point.
    CBaseOutputPin::BreakConnect();
}

HRESULT CBaseOutputPin::CheckConnect(IPin* pin) {
    HRESULT hr = CBasePin::CheckConnect(pin);
    if (FAILED(hr)) return hr;
    Microsoft::WRL::ComPtr<IMemInputPin> input;
    hr = pin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(input.GetAddressOf()));
    if (FAILED(hr) || !input) return FAILED(hr) ? hr : E_NOINTERFACE;
    // Stored already at the check stage because CompleteConnect fails with E_UNEXPECTED without
    // it.
    m_pInputPin = std::move(input);
    return S_OK;
}

HRESULT CBaseOutputPin::CompleteConnect(IPin* /*receivePin*/) {
    if (!m_pInputPin) return E_UNEXPECTED;
    return DecideAllocator(m_pInputPin.Get(), m_pAllocator.ReleaseAndGetAddressOf());
}

HRESULT CBaseOutputPin::BreakConnect() {
    // Decommit comes before the reference is dropped, so that a GetBuffer call still waiting on
    // this allocator is released.
    if (m_pAllocator) m_pAllocator->Decommit();
    m_pAllocator.Reset();
    m_pInputPin.Reset();
    return S_OK;
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** ppAlloc) {
    if (!ppAlloc) return E_POINTER;
    *ppAlloc = nullptr;
    return CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                            reinterpret_cast<void**>(ppAlloc));
}

HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) {
    if (!pPin || !ppAlloc) return E_POINTER;
    // On entry *ppAlloc must be null or a reference we may release; an uninitialised pointer would
    // be called through.
    if (*ppAlloc) {
        (*ppAlloc)->Release();
        *ppAlloc = nullptr;
    }

    ALLOCATOR_PROPERTIES request = {};
    // Requirements are optional; without them we choose freely.
    pPin->GetAllocatorRequirements(&request);
    if (request.cbAlign == 0) request.cbAlign = 1;

    // The input pin's allocator first, then one of our own.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Scoped to one attempt, so a rejected allocator is released before the next is tried.
        Microsoft::WRL::ComPtr<IMemAllocator> alloc;
        HRESULT hr = attempt == 0 ? pPin->GetAllocator(alloc.GetAddressOf())
                                  : InitAllocator(alloc.GetAddressOf());
        if (FAILED(hr) || !alloc) {
            if (attempt == 1) return FAILED(hr) ? hr : E_FAIL;
            continue;
        }
        // DecideBufferSize may alter its copy; the second attempt must start again from the pin's
        // own request.
        ALLOCATOR_PROPERTIES props = request;
        hr = DecideBufferSize(alloc.Get(), &props);
        if (SUCCEEDED(hr)) hr = pPin->NotifyAllocator(alloc.Get(), FALSE);
        if (SUCCEEDED(hr)) {
            *ppAlloc = alloc.Detach();
            return S_OK;
        }
        // The caller sees the second attempt's error; a failure with the input pin's allocator
        // just leads on to our own.
        if (attempt == 1) return hr;
    }
    return E_FAIL;
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStart,
                                          REFERENCE_TIME* pEnd, DWORD dwFlags) {
    if (!ppSample) return E_POINTER;
    *ppSample = nullptr;
    if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
    // May block until a sample is free; Inactive ends the wait by decommitting.
    return m_pAllocator->GetBuffer(ppSample, pStart, pEnd, dwFlags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* sample) {
    if (!m_pInputPin) return VFW_E_NOT_CONNECTED;
    // The result goes back unchanged, because CSourceStream's loop ends on anything other than
    // S_OK.
    return m_pInputPin->Receive(sample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
    if (!m_Connected) return VFW_E_NOT_CONNECTED;
    return m_Connected->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
    if (!m_Connected) return VFW_E_NOT_CONNECTED;
    return m_Connected->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
    if (!m_Connected) return VFW_E_NOT_CONNECTED;
    return m_Connected->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop,
                                          double dRate) {
    if (!m_Connected) return VFW_E_NOT_CONNECTED;
    return m_Connected->NewSegment(tStart, tStop, dRate);
}

HRESULT CBaseOutputPin::Active() {
    if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->Commit();
}

HRESULT CBaseOutputPin::Inactive() {
    m_bRunTimeError = false;
    if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->Decommit();
}
