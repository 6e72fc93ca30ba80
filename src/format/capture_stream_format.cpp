// The capture pin's media-type negotiation and buffer sizing. Never reads a
// format block shorter than a VIDEOINFOHEADER, never sizes a buffer from a number
// that does not fit, and never replaces the grabber while a frame is grabbed.

#include "filter/capture_stream.h"

#include <cstring>
#include <new>
#include <sstream>

#include "filter/capture_texts.h"
#include "format/video_format.h"
#include "module/host_link.h"

HRESULT CCaptureStream::GetMediaType(int position, CMediaType* pmt) {
    if (!pmt) return E_POINTER;
    CAutoLock lock(m_pFilter->pStateLock());
    if (position < 0) return E_INVALIDARG;
    if (position > 1) return VFW_S_NO_MORE_ITEMS;

    const VIDEOINFOHEADER* current = VideoHeaderOf(m_mt);
    if (!current) return E_UNEXPECTED;
    const WORD bitCount = position == 0 ? 24 : 32;
    const LONG width = current->bmiHeader.biWidth;
    const LONG height = current->bmiHeader.biHeight;
    const LONGLONG bytes = ImageBytes(bitCount, width, height);
    // A size the pin cannot deliver is not offered at all.
    if (!FitsImageLimit(bytes)) return E_UNEXPECTED;

    // Copy out of the current block before pmt's block is touched: pmt may be
    // the pin's own type.
    const REFERENCE_TIME frameTime = current->AvgTimePerFrame;
    const WORD planes = current->bmiHeader.biPlanes;
    const DWORD clrImportant = current->bmiHeader.biClrImportant;

    BYTE* block = pmt->AllocFormatBuffer(kVideoInfoSize);
    if (!block) return E_OUTOFMEMORY;
    std::memset(block, 0, kVideoInfoSize);
    VIDEOINFOHEADER* vih = reinterpret_cast<VIDEOINFOHEADER*>(block);
    vih->bmiHeader.biCompression = BI_RGB;
    vih->bmiHeader.biBitCount = bitCount;
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biWidth = width;
    vih->bmiHeader.biHeight = height;
    vih->bmiHeader.biPlanes = planes;
    vih->bmiHeader.biSizeImage = static_cast<DWORD>(bytes);
    vih->bmiHeader.biClrImportant = clrImportant;
    vih->AvgTimePerFrame = frameTime;
    SetRectEmpty(&vih->rcSource);
    SetRectEmpty(&vih->rcTarget);
    vih->rcSource.right = vih->rcTarget.right = width;
    vih->rcSource.bottom = vih->rcTarget.bottom = height;

    pmt->SetType(&MEDIATYPE_Video);
    pmt->SetFormatType(&FORMAT_VideoInfo);
    pmt->SetTemporalCompression(FALSE);
    const GUID subtype = GetBitmapSubtype(&vih->bmiHeader);
    pmt->SetSubtype(&subtype);
    pmt->SetSampleSize(vih->bmiHeader.biSizeImage);
    return S_OK;
}

HRESULT CCaptureStream::CheckMediaType(const CMediaType* pmt) {
    if (!pmt) return E_POINTER;
    if (!IsEqualGUID(pmt->majortype, MEDIATYPE_Video)) return E_INVALIDARG;
    if (!pmt->bFixedSizeSamples) return E_INVALIDARG;
    if (!IsEqualGUID(pmt->subtype, MEDIASUBTYPE_RGB24) &&
        !IsEqualGUID(pmt->subtype, MEDIASUBTYPE_RGB32))
        return E_INVALIDARG;

    const VIDEOINFOHEADER* offered = VideoHeaderOf(*pmt);
    if (!offered) return E_INVALIDARG;
    const LONG width = offered->bmiHeader.biWidth;
    const LONG height = offered->bmiHeader.biHeight;
    if (width < 1 || height == 0) return E_INVALIDARG;
    // Neither the image this pin would write nor the size the type states may
    // exceed what a buffer can hold.
    if (!FitsImageLimit(ImageBytes(BitsForSubtype(pmt->subtype), width, height)))
        return E_INVALIDARG;
    if (offered->bmiHeader.biSizeImage > static_cast<DWORD>(kMaxImageBytes)) return E_INVALIDARG;

    CAutoLock format(&m_formatLock);
    const VIDEOINFOHEADER* current = VideoHeaderOf(m_mt);
    if (!current) return E_INVALIDARG;
    if (width != current->bmiHeader.biWidth || height != current->bmiHeader.biHeight)
        return E_INVALIDARG;
    return S_OK;
}

HRESULT CCaptureStream::ReplaceGrabber(const GUID& subtype) {
    const RECT source = m_grabber->GetSourceRect();
    std::unique_ptr<ScreenGrabber> next(new (std::nothrow) ScreenGrabber(source.right, source.bottom));
    if (!next) return E_OUTOFMEMORY;
    next->SetDrawCursor(m_grabber->GetDrawCursor());
    next->SetShowClicks(m_grabber->GetShowClicks());
    next->SetMultiMonitor(m_grabber->GetMultiMonitor());
    next->SetClickStep(m_grabber->GetClickStep());
    next->SetHold(m_grabber->GetHold());
    next->SetSourceRect(source);
    next->SetDestRect(m_grabber->GetDestRect());
    // The old grabber gives back its monitors before the new one selects.
    m_grabber = std::move(next);
    m_grabber->SelectDisplay(subtype);
    return S_OK;
}

HRESULT CCaptureStream::SetMediaType(const CMediaType* pmt) {
    CAutoLock lock(m_pFilter->pStateLock());
    if (!pmt) return E_POINTER;
    if (!IsEqualGUID(pmt->formattype, FORMAT_VideoInfo)) return E_UNEXPECTED;
    const VIDEOINFOHEADER* vih = VideoHeaderOf(*pmt);
    if (!vih) return E_UNEXPECTED;

    // Lock order: state lock (above), then the stream lock, then the format lock.
    CAutoLock stream(&m_streamLock);
    if (m_grabber && !m_grabber->GetHold()) {
        HRESULT hr = ReplaceGrabber(pmt->subtype);
        if (FAILED(hr)) return hr;

        m_repeatTime = PeriodFromFrameTime(vih->AvgTimePerFrame);
        std::wostringstream text;
        text << capture_text::kSetMediaTypeFrameTime << vih->AvgTimePerFrame
             << capture_text::kPeriodFromFrameTime << m_repeatTime.load();
        Log(text.str(), QV_LOG_TRACE);

        StopFrameTimer();
        RenewTimerEvent();
        // A FillBuffer waiting for a tick of the killed timer goes on at once.
        if (m_wakeEvent) SetEvent(m_wakeEvent.get());
    }
    // Frames come in the row order the type announces, as every consumer reads a
    // VIDEOINFOHEADER: bottom row first unless the height is negative.
    if (m_grabber) m_grabber->SetBottomUp(vih->bmiHeader.biHeight >= 0);

    CAutoLock format(&m_formatLock);
    return CSourceStream::SetMediaType(pmt);
}

HRESULT CCaptureStream::DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) {
    if (!alloc || !request) return E_POINTER;
    CAutoLock lock(m_pFilter->pStateLock());

    const VIDEOINFOHEADER* vih = VideoHeaderOf(m_mt);
    if (!vih) return E_UNEXPECTED;
    const DWORD imageSize = vih->bmiHeader.biSizeImage;
    if (imageSize > static_cast<DWORD>(kMaxImageBytes)) return E_INVALIDARG;
    // The grab writes a whole frame in the subtype's layout whatever size the type
    // states: a smaller stated size (0 from a type imposed through SetFormat, or
    // 1 from a connection type) would deliver cut frames that downstream reads as
    // whole ones.
    const LONGLONG frameBytes =
        ImageBytes(BitsForSubtype(m_mt.subtype), vih->bmiHeader.biWidth, vih->bmiHeader.biHeight);
    if (!FitsImageLimit(frameBytes)) return E_INVALIDARG;
    const LONGLONG bufferBytes = frameBytes > static_cast<LONGLONG>(imageSize) ? frameBytes : imageSize;

    request->cBuffers = 1;
    request->cbBuffer = static_cast<LONG>(bufferBytes);
    ALLOCATOR_PROPERTIES granted = {};
    HRESULT hr = alloc->SetProperties(request, &granted);
    if (FAILED(hr)) return hr;
    return granted.cbBuffer < request->cbBuffer ? E_FAIL : S_OK;
}
