// The solid-colour test source: its type negotiation and its frames.
#include "solid_source.h"

#include <cstring>
#include <new>

namespace {
const CLSID CLSID_SolidSource = {
    0x5b1c7e3a, 0x2f4d, 0x4e61, {0x9a, 0x0b, 0x7c, 0x3e, 0x11, 0x52, 0xd4, 0x08}};

// Whatever is not RGB32 counts as 24 bits, so the configured subtypes must be RGB32 or a 24-bit
// format for the sizes to be right.
WORD BitCount(const GUID& subtype) {
    return subtype == MEDIASUBTYPE_RGB32 ? 32 : 24;
}
}  // namespace

CSolidSource::CSolidSource(HRESULT* phr)
    : CSource("Solid Source", nullptr, CLSID_SolidSource, phr) {}

// Does not delete m_stream: the CSourceStream constructor adds the pin to the filter, and the
// CSource destructor deletes its pins.
CSolidSource::~CSolidSource() = default;

CSolidSource* CSolidSource::Create(const SolidSourceConfig& config, HRESULT* phr) {
    HRESULT hr = S_OK;
    CSolidSource* filter = new (std::nothrow) CSolidSource(&hr);
    if (!filter) {
        if (phr) *phr = E_OUTOFMEMORY;
        return nullptr;
    }
    CAutoLock lock(filter->pStateLock());
    filter->m_stream = new (std::nothrow) CSolidStream(&hr, filter, config);
    // If the allocation fails the stream's constructor does not run, so hr has to be set here.
    if (!filter->m_stream && SUCCEEDED(hr)) hr = E_OUTOFMEMORY;
    if (FAILED(hr)) {
        delete filter;
        filter = nullptr;
    }
    if (phr) *phr = hr;
    return filter;
}

IPin* CSolidSource::OutputPin() {
    return static_cast<IPin*>(m_stream);
}

// Rounds a row up to whole 4-byte units, as DIBs require. Width 5 at 24 bits is 120 bits: (120 +
// 31) / 32 = 4 units, so 16 bytes for 15 of pixels; at 32 bits it is 20.
LONG CSolidSource::Stride(LONG width, const GUID& subtype) {
    return (BitCount(subtype) * width + 31) / 32 * 4;
}

CSolidStream::CSolidStream(HRESULT* phr, CSolidSource* filter, const SolidSourceConfig& config)
    : CSourceStream("Solid Stream", phr, filter, L"Out"), m_config(config) {}

// Changes what is offered from now on, while an existing connection keeps the type in m_mt. The
// new type version makes enumerators already handed out report that they are out of sync.
void CSolidStream::SetSize(LONG width, LONG height) {
    CAutoLock lock(m_pFilter->pStateLock());
    m_config.width = width;
    m_config.height = height;
    IncrementTypeVersion();
}

HRESULT CSolidStream::GetMediaType(int iPosition, CMediaType* pmt) {
    if (!pmt) return E_POINTER;
    CAutoLock lock(m_pFilter->pStateLock());
    if (iPosition < 0) return E_INVALIDARG;
    // One type is offered per configured subtype, in order. The code for the end is a success
    // code, so a caller testing only for failure would miss it.
    if (iPosition >= static_cast<int>(m_config.subtypes.size())) return VFW_S_NO_MORE_ITEMS;

    const GUID subtype = m_config.subtypes[iPosition];
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(pmt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    if (!vih) return E_OUTOFMEMORY;
    // The allocated block is not cleared, and the fields not set below have to be 0.
    std::memset(vih, 0, sizeof(*vih));
    vih->AvgTimePerFrame = m_config.frameTime;
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biWidth = m_config.width;
    vih->bmiHeader.biHeight = m_config.height;
    vih->bmiHeader.biPlanes = 1;
    vih->bmiHeader.biBitCount = BitCount(subtype);
    vih->bmiHeader.biCompression = BI_RGB;
    vih->bmiHeader.biSizeImage = GetBitmapSize(&vih->bmiHeader);
    SetRect(&vih->rcSource, 0, 0, m_config.width, m_config.height);
    vih->rcTarget = vih->rcSource;

    pmt->SetType(&MEDIATYPE_Video);
    pmt->SetSubtype(&subtype);
    pmt->SetFormatType(&FORMAT_VideoInfo);
    pmt->SetTemporalCompression(FALSE);
    pmt->SetSampleSize(vih->bmiHeader.biSizeImage);
    return S_OK;
}

// Accepts only the size configured at the moment, so after SetSize a type with the old size is
// refused.
HRESULT CSolidStream::CheckMediaType(const CMediaType* pmt) {
    if (!pmt) return E_POINTER;
    if (*pmt->Type() != MEDIATYPE_Video || *pmt->FormatType() != FORMAT_VideoInfo)
        return E_INVALIDARG;
    bool known = false;
    for (const GUID& subtype : m_config.subtypes) known = known || subtype == *pmt->Subtype();
    if (!known) return E_INVALIDARG;
    // The format block comes from the caller and may be missing or short, so its length is checked
    // before it is read as a VIDEOINFOHEADER.
    if (!pmt->Format() || pmt->FormatLength() < sizeof(VIDEOINFOHEADER)) return E_INVALIDARG;
    auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(pmt->Format());
    if (vih->bmiHeader.biWidth != m_config.width || vih->bmiHeader.biHeight != m_config.height ||
        vih->bmiHeader.biBitCount != BitCount(*pmt->Subtype()))
        return E_INVALIDARG;
    return S_OK;
}

// Puts the base class's store into m_mt under the filter's state lock, which DecideBufferSize also
// holds while reading it.
HRESULT CSolidStream::SetMediaType(const CMediaType* pmt) {
    CAutoLock lock(m_pFilter->pStateLock());
    return CSourceStream::SetMediaType(pmt);
}

HRESULT CSolidStream::DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) {
    if (!alloc || !request) return E_POINTER;
    CAutoLock lock(m_pFilter->pStateLock());
    // Keeps the request as it arrived, before the count and size are replaced in a copy; alignment
    // and prefix pass through unchanged.
    m_lastRequest = *request;
    auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(m_mt.Format());
    if (!vih) return E_UNEXPECTED;
    ALLOCATOR_PROPERTIES wanted = *request;
    wanted.cBuffers = m_config.buffers;
    wanted.cbBuffer = static_cast<long>(vih->bmiHeader.biSizeImage);
    ALLOCATOR_PROPERTIES granted = {};
    HRESULT hr = alloc->SetProperties(&wanted, &granted);
    if (FAILED(hr)) return hr;
    // An allocator may succeed and still grant less than was asked, so the granted size decides.
    // grantTooSmall forces the same failure whatever was granted.
    if (m_config.grantTooSmall || granted.cbBuffer < wanted.cbBuffer) return E_FAIL;
    return S_OK;
}

// Runs on the worker thread before its first frame. Frame numbers, and with them the sample times,
// start again at 0 for each thread, while the atomic counters run on. A start that is configured
// to fail is counted too.
HRESULT CSolidStream::OnThreadCreate() {
    m_threadStarted = true;
    m_sessionFrame = 0;
    m_threadCreates.fetch_add(1);
    return m_config.threadCreateResult;
}

HRESULT CSolidStream::OnThreadDestroy() {
    m_threadStarted = false;
    m_threadDestroys.fetch_add(1);
    return S_OK;
}

HRESULT CSolidStream::FillBuffer(IMediaSample* sample) {
    // Records a fill that arrives while no OnThreadCreate is in effect.
    if (!m_threadStarted) m_fillsBeforeCreate.fetch_add(1);
    const int frame = m_sessionFrame;
    // S_FALSE makes the base class end the stream. With a limit of 3, frames 0, 1 and 2 are
    // produced and the fourth call ends it; 0 gives no frames, a negative limit means none. As
    // this comes first, a failAtFrame at or beyond the limit is not reached.
    if (m_config.frameLimit >= 0 && frame >= m_config.frameLimit) return S_FALSE;
    if (frame == m_config.failAtFrame) return m_config.failResult;

    BYTE* data = nullptr;
    HRESULT hr = sample->GetPointer(&data);
    if (FAILED(hr)) return hr;
    // The layout comes from the connected type, not from m_config, whose size SetSize may have
    // changed since.
    auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(m_mt.Format());
    if (!vih) return E_UNEXPECTED;
    const LONG width = vih->bmiHeader.biWidth;
    // A negative height marks a top-down bitmap. Only its magnitude matters here, since all rows
    // are alike.
    const LONG rows =
        vih->bmiHeader.biHeight < 0 ? -vih->bmiHeader.biHeight : vih->bmiHeader.biHeight;
    const int bytesPerPixel = vih->bmiHeader.biBitCount / 8;
    const LONG stride = (vih->bmiHeader.biBitCount * width + 31) / 32 * 4;
    const LONG size = stride * rows;
    if (sample->GetSize() < size) return E_UNEXPECTED;

    // Clears what the loop leaves unwritten: the row padding and, in RGB32, each pixel's fourth
    // byte.
    std::memset(data, 0, size);
    for (LONG y = 0; y < rows; ++y) {
        BYTE* pixel = data + y * stride;
        for (LONG x = 0; x < width; ++x, pixel += bytesPerPixel) {
            pixel[0] = m_config.blue;
            pixel[1] = m_config.green;
            pixel[2] = m_config.red;
        }
    }
    sample->SetActualDataLength(size);
    // Frames follow one another without a gap: with a frameTime of 333333 (in 100 ns units), frame
    // 2 runs from 666666 to 999999.
    REFERENCE_TIME start = frame * m_config.frameTime;
    REFERENCE_TIME stop = start + m_config.frameTime;
    sample->SetTime(&start, &stop);
    sample->SetSyncPoint(TRUE);
    // Advances only for a completed frame, so a call that failed earlier leaves the number as it
    // was.
    ++m_sessionFrame;
    m_frames.fetch_add(1);
    // The sleep comes before the base class delivers the sample, so it delays this frame as well
    // as slowing the stream.
    if (m_config.sleepPerFrameMs) Sleep(m_config.sleepPerFrameMs);
    return S_OK;
}
