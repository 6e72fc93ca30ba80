// IAMStreamConfig on the capture pin: snapshots of the current type, one
// capability record, and a way to impose a type. Never writes through a null
// pointer and never copies a type that a format change is replacing.
#include "filter/capture_stream.h"

#include <cstddef>
#include <cstring>

namespace {
constexpr int kCapabilityCount = 1;
constexpr ULONG kVideoStandard = 0x10;   // AnalogVideo_PAL_B
constexpr SIZE kMinCroppingSize = {64, 36};
constexpr SIZE kMaxCroppingSize = {7680, 5120};
constexpr LONGLONG kMinFrameInterval = 20000;    // 2 ms
constexpr LONGLONG kMaxFrameInterval = 100000;   // 10 ms
static_assert(sizeof(VIDEO_STREAM_CONFIG_CAPS) == 128, "the record crosses as 128 bytes");

// The caller's record may be any byte address: write field by field.
template <typename T>
void WriteField(BYTE* record, size_t offset, const T& value) {
    std::memcpy(record + offset, &value, sizeof(value));
}
}  // namespace

STDMETHODIMP CCaptureStream::SetFormat(AM_MEDIA_TYPE* pmt) {
    if (!pmt) return E_POINTER;
    const CMediaType type(*pmt);
    if (pmt->pbFormat && pmt->cbFormat && !type.pbFormat) return E_OUTOFMEMORY;
    const HRESULT hr = SetMediaType(&type);
    // Open enumerators of the offered types must notice the new size.
    if (SUCCEEDED(hr)) IncrementTypeVersion();
    return hr;
}

STDMETHODIMP CCaptureStream::GetFormat(AM_MEDIA_TYPE** pmt) {
    if (!pmt) return E_POINTER;
    CAutoLock lock(m_pFilter->pStateLock());
    *pmt = CreateMediaType(&m_mt);
    return S_OK;
}

STDMETHODIMP CCaptureStream::GetNumberOfCapabilities(int* count, int* size) {
    if (!count || !size) return E_POINTER;
    *count = kCapabilityCount;
    *size = sizeof(VIDEO_STREAM_CONFIG_CAPS);
    return S_OK;
}

STDMETHODIMP CCaptureStream::GetStreamCaps(int, AM_MEDIA_TYPE** pmt, BYTE* caps) {
    if (!pmt || !caps) return E_POINTER;
    CAutoLock lock(m_pFilter->pStateLock());
    *pmt = CreateMediaType(&m_mt);
    WriteField(caps, offsetof(VIDEO_STREAM_CONFIG_CAPS, guid), m_mt.formattype);
    WriteField(caps, offsetof(VIDEO_STREAM_CONFIG_CAPS, VideoStandard), kVideoStandard);
    WriteField(caps, offsetof(VIDEO_STREAM_CONFIG_CAPS, MinCroppingSize), kMinCroppingSize);
    WriteField(caps, offsetof(VIDEO_STREAM_CONFIG_CAPS, MaxCroppingSize), kMaxCroppingSize);
    WriteField(caps, offsetof(VIDEO_STREAM_CONFIG_CAPS, MinFrameInterval), kMinFrameInterval);
    WriteField(caps, offsetof(VIDEO_STREAM_CONFIG_CAPS, MaxFrameInterval), kMaxFrameInterval);
    return S_OK;
}
