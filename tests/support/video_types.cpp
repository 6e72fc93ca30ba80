/*
 * Turns a plain description into a media type, odd sizes and short or absent format blocks
 * included, and packs rectangles into the settings that ApplySettings sends to a pin.
 */
#include "video_types.h"

#include <wrl/client.h>

#include <algorithm>
#include <cstring>

CMediaType MakeVideoType(const VideoTypeDesc& desc) {
    CMediaType mt;
    mt.SetType(&desc.majorType);
    mt.SetSubtype(&desc.subtype);
    mt.SetFormatType(&desc.formatType);
    mt.SetTemporalCompression(FALSE);
    // Rounds a row up to whole 32-bit words: 639 pixels at 24 bits are 1917 bytes and become 1920.
    const LONGLONG stride = (static_cast<LONGLONG>(desc.bitCount) * desc.width + 31) / 32 * 4;
    // A negative height means top-down rows, not fewer of them.
    const LONGLONG rows = desc.height < 0 ? -static_cast<LONGLONG>(desc.height) : desc.height;
    const DWORD image = desc.imageSize != ~0u ? desc.imageSize : static_cast<DWORD>(stride * rows);
    mt.SetSampleSize(image ? image : 1);
    // Comes after SetSampleSize, which in the DirectShow base classes sets this flag itself.
    mt.bFixedSizeSamples = desc.fixedSize;
    if (desc.formatSize == 0) return mt;

    VIDEOINFOHEADER vih = {};
    vih.rcSource = {0, 0, desc.width, desc.height};
    vih.rcTarget = vih.rcSource;
    vih.AvgTimePerFrame = desc.frameTime;
    vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih.bmiHeader.biWidth = desc.width;
    vih.bmiHeader.biHeight = desc.height;
    vih.bmiHeader.biPlanes = 1;
    vih.bmiHeader.biBitCount = desc.bitCount;
    vih.bmiHeader.biCompression = desc.compression;
    vih.bmiHeader.biSizeImage = image;
    BYTE* block = mt.AllocFormatBuffer(desc.formatSize);
    if (!block) return mt;
    std::memset(block, 0, desc.formatSize);
    // The min keeps the copy inside a block shorter than the header.
    std::memcpy(block, &vih, std::min<size_t>(desc.formatSize, sizeof(vih)));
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
    HRESULT hr =
        pin->QueryInterface(IID_IQVStatus, reinterpret_cast<void**>(status.GetAddressOf()));
    // A pin without IQVStatus gives back QueryInterface's own error.
    if (FAILED(hr)) return hr;
    return status->SetStatus(&settings, 0, QV_STATUS_CAPTURE_SETTINGS);
}
