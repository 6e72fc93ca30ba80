// The camera's media types.
#include "mfsource/camera_media_type.h"

#include <wrl/client.h>

using Microsoft::WRL::ComPtr;

namespace {
HRESULT SetPair(IMFAttributes* attributes, REFGUID key, UINT32 high, UINT32 low) {
    return attributes->SetUINT64(key, (static_cast<UINT64>(high) << 32) | low);
}

HRESULT GetPair(IMFAttributes* attributes, REFGUID key, UINT32* high, UINT32* low) {
    UINT64 value = 0;
    const HRESULT hr = attributes->GetUINT64(key, &value);
    if (FAILED(hr)) return hr;
    *high = static_cast<UINT32>(value >> 32);
    *low = static_cast<UINT32>(value);
    return S_OK;
}
}  // namespace

HRESULT BuildCameraMediaType(const MfPlatform& platform, const CameraFormat& format,
                             IMFMediaType** type) {
    if (!type) return E_POINTER;
    *type = nullptr;
    const LONG stride = CameraDefaultStride(format);
    if (stride == 0) return E_INVALIDARG;
    ComPtr<IMFMediaType> made;
    HRESULT hr = platform.createMediaType(&made);
    if (FAILED(hr)) return hr;
    if (!made) return E_UNEXPECTED;
    const bool yuv = format.subtype != CameraSubtype::kRgb32;
    if (SUCCEEDED(hr)) hr = made->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    if (SUCCEEDED(hr)) hr = made->SetGUID(MF_MT_SUBTYPE, CameraSubtypeGuid(format.subtype));
    if (SUCCEEDED(hr)) hr = SetPair(made.Get(), MF_MT_FRAME_SIZE, format.width, format.height);
    if (SUCCEEDED(hr)) {
        hr = SetPair(made.Get(), MF_MT_FRAME_RATE, format.rate.numerator, format.rate.denominator);
    }
    if (SUCCEEDED(hr)) hr = SetPair(made.Get(), MF_MT_PIXEL_ASPECT_RATIO, 1, 1);
    if (SUCCEEDED(hr)) hr = made->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    if (SUCCEEDED(hr)) hr = made->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, TRUE);
    if (SUCCEEDED(hr)) hr = made->SetUINT32(MF_MT_FIXED_SIZE_SAMPLES, TRUE);
    if (SUCCEEDED(hr)) hr = made->SetUINT32(MF_MT_SAMPLE_SIZE, CameraFrameBytes(format));
    if (SUCCEEDED(hr)) hr = made->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(stride));
    if (SUCCEEDED(hr) && yuv) hr = made->SetUINT32(MF_MT_YUV_MATRIX, MFVideoTransferMatrix_BT601);
    if (SUCCEEDED(hr) && yuv) {
        hr = made->SetUINT32(MF_MT_VIDEO_NOMINAL_RANGE, MFNominalRange_16_235);
    }
    if (FAILED(hr)) return hr;
    *type = made.Detach();
    return S_OK;
}

HRESULT MatchCameraMediaType(IMFMediaType* type, const std::vector<CameraFormat>& menu,
                             CameraFormat* format) {
    if (!type || !format) return E_POINTER;
    GUID major = GUID_NULL;
    GUID subtypeGuid = GUID_NULL;
    CameraFormat asked;
    if (FAILED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) || !IsEqualGUID(major, MFMediaType_Video) ||
        FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtypeGuid)) ||
        !CameraSubtypeOf(subtypeGuid, &asked.subtype)) {
        return MF_E_INVALIDMEDIATYPE;
    }
    UINT32 width = 0, height = 0;
    if (FAILED(GetPair(type, MF_MT_FRAME_SIZE, &width, &height))) return MF_E_INVALIDMEDIATYPE;
    if (FAILED(GetPair(type, MF_MT_FRAME_RATE, &asked.rate.numerator, &asked.rate.denominator)) ||
        asked.rate.denominator == 0) {
        return MF_E_INVALIDMEDIATYPE;
    }
    // Sizes beyond LONG's range match no entry.
    if (width > 0x7FFFFFFF || height > 0x7FFFFFFF) return MF_E_INVALIDMEDIATYPE;
    asked.width = static_cast<LONG>(width);
    asked.height = static_cast<LONG>(height);
    for (const CameraFormat& offered : menu) {
        if (SameCameraFormat(offered, asked)) {
            *format = offered;
            return S_OK;
        }
    }
    return MF_E_INVALIDMEDIATYPE;
}
