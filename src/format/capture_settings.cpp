// IQVStatus on the capture pin: the host's capture rectangle, output rectangle
// and switches. Applied whole between two frames, never while a grab or a format
// change runs.
#include "filter/capture_stream.h"
#include "format/video_format.h"

namespace {
// A switch is on only for exactly 1.
bool IsOn(LONG field) {
    return field == 1;
}
}  // namespace

STDMETHODIMP CCaptureStream::GetStatus(void*, INT_PTR, LONG) {
    return E_NOTIMPL;
}

STDMETHODIMP CCaptureStream::QueryStatus(void*) {
    return E_NOTIMPL;
}

STDMETHODIMP CCaptureStream::SetStatus(const CaptureSettings* settings, INT_PTR, LONG kind) {
    if (!settings) return E_POINTER;
    if (kind == QV_STATUS_IGNORED) return S_OK;
    if (kind != QV_STATUS_CAPTURE_SETTINGS) return E_UNEXPECTED;

    const CaptureSettings record = *settings;
    // Lock order: state lock, stream lock, format lock.
    CAutoLock state(m_pFilter->pStateLock());
    CAutoLock stream(&m_streamLock);
    {
        CAutoLock format(&m_formatLock);
        VIDEOINFOHEADER* vih = MutableVideoHeaderOf(m_mt);
        if (!vih) return E_UNEXPECTED;
        vih->rcSource = record.destRect;
        vih->rcTarget = record.destRect;
        vih->bmiHeader.biWidth = RectWidth(record.destRect);
        vih->bmiHeader.biHeight = RectHeight(record.destRect);
    }
    // Open enumerators of the offered types must notice the new size.
    IncrementTypeVersion();

    if (!m_grabber) return E_POINTER;
    m_grabber->SetDrawCursor(IsOn(record.drawCursor));
    m_grabber->SetShowClicks(IsOn(record.showClicks));
    m_grabber->SetMultiMonitor(IsOn(record.multiMonitor));
    m_grabber->SetHold(IsOn(record.hold));
    m_grabber->SetSourceRect(record.sourceRect);
    m_grabber->SetDestRect(record.destRect);
    return S_OK;
}
