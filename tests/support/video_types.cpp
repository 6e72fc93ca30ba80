#include "video_types.h"

#include <wrl/client.h>

#include <algorithm>
#include <cstring>

CMediaType MakeVideoType(const VideoTypeSpec& spec) {
    CMediaType mt;
    mt.SetType(&spec.majorType);
    mt.SetSubtype(&spec.subtype);
    mt.SetFormatType(&spec.formatType);
    mt.SetTemporalCompression(FALSE);
    const LONGLONG stride = (static_cast<LONGLONG>(spec.bitCount) * spec.width + 31) / 32 * 4;
    const LONGLONG rows = spec.height < 0 ? -static_cast<LONGLONG>(spec.height) : spec.height;
    const DWORD image = spec.imageSize != ~0u ? spec.imageSize : static_cast<DWORD>(stride * rows);
    mt.SetSampleSize(image ? image : 1);
    mt.bFixedSizeSamples = spec.fixedSize;
    if (spec.formatSize == 0) return mt;

    VIDEOINFOHEADER vih = {};
    vih.rcSource = {0, 0, spec.width, spec.height};
    vih.rcTarget = vih.rcSource;
    vih.AvgTimePerFrame = spec.frameTime;
    vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih.bmiHeader.biWidth = spec.width;
    vih.bmiHeader.biHeight = spec.height;
    vih.bmiHeader.biPlanes = 1;
    vih.bmiHeader.biBitCount = spec.bitCount;
    vih.bmiHeader.biCompression = BI_RGB;
    vih.bmiHeader.biSizeImage = image;
    BYTE* block = mt.AllocFormatBuffer(spec.formatSize);
    if (!block) return mt;
    std::memset(block, 0, spec.formatSize);
    std::memcpy(block, &vih, std::min<size_t>(spec.formatSize, sizeof(vih)));
    return mt;
}

CaptureSettings MakeSettings(const RECT& source, const RECT& dest, LONG hold) {
    CaptureSettings s = {};
    s.sourceRect = source;
    s.destRect = dest;
    s.hold = hold;
    return s;
}

HRESULT ApplySettings(IUnknown* pin, const CaptureSettings& settings) {
    Microsoft::WRL::ComPtr<IQVStatus> status;
    HRESULT hr = pin->QueryInterface(IID_IQVStatus, reinterpret_cast<void**>(status.GetAddressOf()));
    if (FAILED(hr)) return hr;
    return status->SetStatus(&settings, 0, QV_STATUS_CAPTURE_SETTINGS);
}
