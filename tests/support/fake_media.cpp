#include "fake_media.h"

STDMETHODIMP FakeSample::GetPointer(BYTE** out) {
    if (!out) return E_POINTER;
    if (pointerResult != S_OK) return pointerResult;
    *out = m_buffer.data();
    return S_OK;
}

STDMETHODIMP FakeSample::GetTime(REFERENCE_TIME* s, REFERENCE_TIME* e) {
    if (!timeSet) return VFW_E_SAMPLE_TIME_NOT_SET;
    if (s) *s = start;
    if (e) *e = stop;
    return S_OK;
}

STDMETHODIMP FakeSample::SetTime(REFERENCE_TIME* s, REFERENCE_TIME* e) {
    timeSet = s != nullptr;
    start = s ? *s : -1;
    stop = e ? *e : -1;
    return S_OK;
}

STDMETHODIMP FakeSample::SetSyncPoint(BOOL value) {
    ++syncCalls;
    sync = value;
    return S_OK;
}

STDMETHODIMP FakeSample::SetActualDataLength(LONG length) {
    if (length < 0 || length > GetSize()) return VFW_E_BUFFER_OVERFLOW;
    m_length = length;
    return S_OK;
}

STDMETHODIMP FakeSample::GetMediaType(AM_MEDIA_TYPE** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return S_FALSE;
}

STDMETHODIMP FakeAllocator::SetProperties(ALLOCATOR_PROPERTIES* request,
                                          ALLOCATOR_PROPERTIES* actual) {
    ++setCalls;
    if (!request || !actual) return E_POINTER;
    requested = *request;
    if (FAILED(setResult)) return setResult;
    m_granted = *request;
    m_granted.cbBuffer += extraBytes;
    m_granted.cBuffers += extraBuffers;
    *actual = m_granted;
    return setResult;
}

STDMETHODIMP FakeAllocator::GetProperties(ALLOCATOR_PROPERTIES* props) {
    if (!props) return E_POINTER;
    *props = m_granted;
    return S_OK;
}
