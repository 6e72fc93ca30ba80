// Stand-ins for the downstream side of a pin: a media sample over a plain buffer
// that records its stamps, and an allocator that grants what a test tells it.
// Both live on the stack and tests hand their own reference to the pin, which may
// release it: the counts are only observed, and reaching zero frees nothing.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <atomic>
#include <vector>

#include "common/com_object.h"

class FakeSample : public ComObject<IMediaSample> {
public:
    explicit FakeSample(LONG size, BYTE fill = 0xAB) : m_buffer(size > 0 ? size : 0, fill) {}
    ~FakeSample() override = default;

    STDMETHODIMP_(ULONG) AddRef() override { return ++m_ref; }
    STDMETHODIMP_(ULONG) Release() override { return --m_ref; }

    // Test controls and observations.
    HRESULT pointerResult = S_OK;
    bool timeSet = false;
    REFERENCE_TIME start = -1, stop = -1;
    int syncCalls = 0;
    BOOL sync = FALSE;
    std::vector<BYTE>& Buffer() { return m_buffer; }

    STDMETHODIMP GetPointer(BYTE** out) override;
    STDMETHODIMP_(LONG) GetSize() override { return static_cast<LONG>(m_buffer.size()); }
    STDMETHODIMP GetTime(REFERENCE_TIME* s, REFERENCE_TIME* e) override;
    STDMETHODIMP SetTime(REFERENCE_TIME* s, REFERENCE_TIME* e) override;
    STDMETHODIMP IsSyncPoint() override { return sync ? S_OK : S_FALSE; }
    STDMETHODIMP SetSyncPoint(BOOL value) override;
    STDMETHODIMP IsPreroll() override { return S_FALSE; }
    STDMETHODIMP SetPreroll(BOOL) override { return S_OK; }
    STDMETHODIMP_(LONG) GetActualDataLength() override { return m_length; }
    STDMETHODIMP SetActualDataLength(LONG length) override;
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** out) override;
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE*) override { return S_OK; }
    STDMETHODIMP IsDiscontinuity() override { return S_FALSE; }
    STDMETHODIMP SetDiscontinuity(BOOL) override { return S_OK; }
    STDMETHODIMP GetMediaTime(LONGLONG*, LONGLONG*) override { return VFW_E_MEDIA_TIME_NOT_SET; }
    STDMETHODIMP SetMediaTime(LONGLONG*, LONGLONG*) override { return S_OK; }

private:
    std::atomic<ULONG> m_ref{1};
    LONG m_length = 0;
    std::vector<BYTE> m_buffer;
};

class FakeAllocator : public ComObject<IMemAllocator> {
public:
    FakeAllocator() = default;
    ~FakeAllocator() override = default;

    STDMETHODIMP_(ULONG) AddRef() override { return ++m_ref; }
    STDMETHODIMP_(ULONG) Release() override { return --m_ref; }

    // What SetProperties answers and grants: the request plus these deltas.
    HRESULT setResult = S_OK;
    LONG extraBytes = 0;
    LONG extraBuffers = 0;
    // What it was asked for.
    int setCalls = 0;
    ALLOCATOR_PROPERTIES requested = {};

    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request,
                               ALLOCATOR_PROPERTIES* actual) override;
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* props) override;
    STDMETHODIMP Commit() override { return S_OK; }
    STDMETHODIMP Decommit() override { return S_OK; }
    STDMETHODIMP GetBuffer(IMediaSample**, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP ReleaseBuffer(IMediaSample*) override { return S_OK; }

private:
    std::atomic<ULONG> m_ref{1};
    ALLOCATOR_PROPERTIES m_granted = {};
};
