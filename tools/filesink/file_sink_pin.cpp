// The sink's input pin: connection as a plain input pin, sample delivery through
// IMemInputPin, and IStream over the filter's file. Every file operation takes
// the filter's file lock, so a muxer's thread and a streaming thread may mix.
#include "file_sink.h"

#include <dvdmedia.h>

#include <new>
#include <vector>

#include "media_type.h"

namespace {

// The largest value a signed 64-bit LARGE_INTEGER holds, which is how Win32 takes file offsets.
// Seek and SetSize refuse anything above it, so the later casts to LONGLONG cannot turn negative.
constexpr ULONGLONG kMaxOffset = 0x7FFFFFFFFFFFFFFFull;

}  // namespace

// Checks run from the type's GUIDs to the bitmap header to the computed frame size, and *format is
// written only when all of them pass, so a refused type leaves the caller's struct as it was.
// QueryAccept uses it as a plain test, ReceiveConnection also for the buffer size.
HRESULT VideoFormatOf(const AM_MEDIA_TYPE& mt, AviVideoFormat* format) {
    if (mt.majortype != MEDIATYPE_Video || mt.formattype != FORMAT_VideoInfo || !mt.pbFormat ||
        mt.cbFormat < sizeof(VIDEOINFOHEADER))
        return E_INVALIDARG;
    if (mt.subtype != MEDIASUBTYPE_RGB24 && mt.subtype != MEDIASUBTYPE_RGB32) return E_INVALIDARG;
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
    const BITMAPINFOHEADER& bmi = vih->bmiHeader;
    // The subtype and the header both state a depth and must agree: an RGB32 subtype with
    // biBitCount 24 is refused.
    const WORD bits = mt.subtype == MEDIASUBTYPE_RGB32 ? 32 : 24;
    if (bmi.biCompression != BI_RGB || bmi.biBitCount != bits || bmi.biWidth <= 0 ||
        bmi.biHeight == 0)
        return E_INVALIDARG;
    // A negative biHeight marks a top-down bitmap; only its magnitude counts for the size.
    // Widening before negating keeps even the smallest LONG exact, where negating it as a LONG
    // would overflow.
    const ULONGLONG height =
        bmi.biHeight < 0 ? 0ull - static_cast<ULONGLONG>(static_cast<LONGLONG>(bmi.biHeight))
                         : static_cast<ULONGLONG>(bmi.biHeight);
    // DIB rows are padded to a multiple of 4 bytes. A 24-bit row 5 pixels wide has 120 bits: (120
    // + 31) / 32 = 4 DWORDs, so 16 bytes rather than 15.
    const ULONGLONG stride = (static_cast<ULONGLONG>(bmi.biWidth) * bits + 31) / 32 * 4;
    const ULONGLONG bytes = stride * height;
    // Zero is allowed because BI_RGB headers may leave biSizeImage unset; any other value has to
    // match the padded size exactly.
    if (bmi.biSizeImage != 0 && bmi.biSizeImage != bytes) return E_INVALIDARG;
    // The size goes into a DWORD below. The 64-bit product itself cannot wrap, even at the largest
    // width and height, so this test sees the true value.
    if (bytes > 0xFFFFFFFFull) return E_INVALIDARG;
    AviVideoFormat result = {};
    result.bitmap = bmi;
    // Always filled in, even where the source left it 0, since ReceiveConnection sizes the frame
    // buffers by it.
    result.bitmap.biSizeImage = static_cast<DWORD>(bytes);
    result.frameTime = vih->AvgTimePerFrame;
    const HRESULT hr = AviWriter::CheckFormat(result);
    if (FAILED(hr)) return hr;
    if (format) *format = result;
    return S_OK;
}

STDMETHODIMP_(ULONG) FileSinkPin::AddRef() {
    return m_filter->AddRef();
}

STDMETHODIMP_(ULONG) FileSinkPin::Release() {
    return m_filter->Release();
}

bool FileSinkPin::IsConnected() const {
    CAutoLock lock(&m_filter->m_stateLock);
    return m_connected != nullptr;
}

// The major type alone decides, because ReceiveConnection lets in nothing but byte streams and the
// RGB video that VideoFormatOf accepts.
bool FileSinkPin::WritesVideo() const {
    return m_connected && m_mt.majortype == MEDIATYPE_Video;
}

// Undoes what ReceiveConnection set up: the reference to the peer, the copied media type and the
// frame buffers. Disconnect calls it with m_stateLock held.
void FileSinkPin::DropConnection() {
    m_connected.Reset();
    FreeMediaTypeContents(m_mt);
    m_filter->m_queue.Free();
}

STDMETHODIMP FileSinkPin::Connect(IPin*, const AM_MEDIA_TYPE*) {
    // Connections start at the output pin, which calls ReceiveConnection.
    return VFW_E_INVALID_DIRECTION;
}

// m_mt and m_connected are set last, after everything that can fail, so a refused connection
// leaves the pin unconnected and ready for another attempt. The state lock is held throughout,
// which keeps the filter from starting halfway.
STDMETHODIMP FileSinkPin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) {
    if (!connector || !mt) return E_POINTER;
    CAutoLock lock(&m_filter->m_stateLock);
    if (m_connected) return VFW_E_ALREADY_CONNECTED;
    if (m_filter->m_state != State_Stopped) return VFW_E_NOT_STOPPED;
    PIN_DIRECTION direction = PINDIR_INPUT;
    if (FAILED(connector->QueryDirection(&direction)) || direction != PINDIR_OUTPUT)
        return VFW_E_INVALID_DIRECTION;
    // QueryAccept refuses a type with S_FALSE, which is a success code, so SUCCEEDED would let
    // refused types through.
    if (QueryAccept(mt) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
    AviVideoFormat format = {};
    // A byte stream fails this test and gets no frame buffers, as its samples go straight to the
    // file.
    if (SUCCEEDED(VideoFormatOf(*mt, &format))) {
        // The frame buffers of the connection, so that no frame allocates.
        HRESULT hr =
            m_filter->m_queue.Allocate(FileSinkFilter::kFrameBuffers, format.bitmap.biSizeImage);
        if (FAILED(hr)) return hr;
    }
    AM_MEDIA_TYPE copy = {};
    HRESULT hr = CopyMediaTypeInto(&copy, *mt);
    if (FAILED(hr)) {
        // The buffers were allocated before the copy and no connection will exist to free them
        // later. For a byte stream there were none.
        m_filter->m_queue.Free();
        return hr;
    }
    m_mt = copy;
    m_connected = connector;
    return S_OK;
}

STDMETHODIMP FileSinkPin::Disconnect() {
    CAutoLock lock(&m_filter->m_stateLock);
    if (m_filter->m_state != State_Stopped) return VFW_E_NOT_STOPPED;
    if (!m_connected) return S_FALSE;
    DropConnection();
    return S_OK;
}

STDMETHODIMP FileSinkPin::ConnectedTo(IPin** pin) {
    if (!pin) return E_POINTER;
    CAutoLock lock(&m_filter->m_stateLock);
    *pin = m_connected.Get();
    if (!*pin) return VFW_E_NOT_CONNECTED;
    (*pin)->AddRef();
    return S_OK;
}

STDMETHODIMP FileSinkPin::ConnectionMediaType(AM_MEDIA_TYPE* mt) {
    if (!mt) return E_POINTER;
    CAutoLock lock(&m_filter->m_stateLock);
    if (!m_connected) {
        *mt = AM_MEDIA_TYPE();
        return VFW_E_NOT_CONNECTED;
    }
    return CopyMediaTypeInto(mt, m_mt);
}

// The caller receives a counted reference in pFilter and has to release it.
STDMETHODIMP FileSinkPin::QueryPinInfo(PIN_INFO* info) {
    if (!info) return E_POINTER;
    info->pFilter = m_filter;
    m_filter->AddRef();
    info->dir = PINDIR_INPUT;
    lstrcpynW(info->achName, QV_FILE_SINK_PIN_NAME, MAX_PIN_NAME);
    return S_OK;
}

STDMETHODIMP FileSinkPin::QueryDirection(PIN_DIRECTION* dir) {
    if (!dir) return E_POINTER;
    *dir = PINDIR_INPUT;
    return S_OK;
}

STDMETHODIMP FileSinkPin::QueryId(LPWSTR* id) {
    if (!id) return E_POINTER;
    // sizeof of the wide literal includes its terminator: 6 characters, 12 bytes, for "Input".
    const size_t bytes = sizeof(QV_FILE_SINK_PIN_NAME);
    *id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!*id) return E_OUTOFMEMORY;
    memcpy(*id, QV_FILE_SINK_PIN_NAME, bytes);
    return S_OK;
}

STDMETHODIMP FileSinkPin::QueryAccept(const AM_MEDIA_TYPE* mt) {
    if (!mt) return E_POINTER;
    // Any subtype of stream will do, since the bytes are written without being interpreted.
    if (mt->majortype == MEDIATYPE_Stream) return S_OK;
    return SUCCEEDED(VideoFormatOf(*mt, nullptr)) ? S_OK : S_FALSE;
}

STDMETHODIMP FileSinkPin::EnumMediaTypes(IEnumMediaTypes** types) {
    // No preference: the muxer proposes its own stream type.
    return CreateMediaTypeEnumerator({}, types);
}

STDMETHODIMP FileSinkPin::QueryInternalConnections(IPin**, ULONG*) {
    return E_NOTIMPL;
}

// Waits for the queued frames before the end is announced, so that whoever acts on EC_COMPLETE
// finds them written. The state lock is dropped for the wait, which is why the flushing flag is
// tested again afterwards.
STDMETHODIMP FileSinkPin::EndOfStream() {
    {
        CAutoLock lock(&m_filter->m_stateLock);
        if (m_flushing) return S_FALSE;
    }
    // The stream is complete once its frames are in the file; a write that
    // failed meanwhile, with no frame after it to tell, is told now.
    const HRESULT written = m_filter->m_queue.Drain();
    if (FAILED(written)) m_filter->ReportWriteFailure(written);
    CAutoLock lock(&m_filter->m_stateLock);
    if (m_flushing) return S_FALSE;
    m_filter->m_endOfStream = true;
    ++m_filter->m_endOfStreams;
    // EC_COMPLETE is sent from here only while running; in any other state just the flag and the
    // count record the end.
    if (m_filter->m_state == State_Running && m_filter->m_events)
        m_filter->m_events->Notify(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(m_filter));
    return S_OK;
}

// Only raises the flag: until EndFlush, Receive and EndOfStream answer S_FALSE. Frames already
// queued are not dropped here.
STDMETHODIMP FileSinkPin::BeginFlush() {
    CAutoLock lock(&m_filter->m_stateLock);
    m_flushing = true;
    return S_OK;
}

STDMETHODIMP FileSinkPin::EndFlush() {
    CAutoLock lock(&m_filter->m_stateLock);
    m_flushing = false;
    // A stream may end again after a flush, so the mark goes; the count m_endOfStreams stays.
    m_filter->m_endOfStream = false;
    return S_OK;
}

STDMETHODIMP FileSinkPin::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) {
    return S_OK;
}

STDMETHODIMP FileSinkPin::GetAllocator(IMemAllocator** allocator) {
    if (!allocator) return E_POINTER;
    *allocator = nullptr;
    // The pin offers no allocator, which leaves the output pin to bring its own.
    return VFW_E_NO_ALLOCATOR;
}

STDMETHODIMP FileSinkPin::NotifyAllocator(IMemAllocator* allocator, BOOL) {
    // The allocator is not kept, as Receive needs only the samples themselves.
    return allocator ? S_OK : E_POINTER;
}

STDMETHODIMP FileSinkPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) {
    return E_NOTIMPL;
}

// Takes the state under m_stateLock, then releases it before any copy or write, so a Receive
// waiting for a free buffer does not hold up other calls on the filter. Video goes to the queue,
// everything else directly into the file.
STDMETHODIMP FileSinkPin::Receive(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    bool video = false;
    {
        CAutoLock lock(&m_filter->m_stateLock);
        if (m_filter->m_state == State_Stopped) return VFW_E_WRONG_STATE;
        if (m_flushing) return S_FALSE;
        video = WritesVideo();
    }
    BYTE* data = nullptr;
    HRESULT hr = sample->GetPointer(&data);
    if (FAILED(hr)) return hr;
    const long length = sample->GetActualDataLength();
    // A length beyond the sample's buffer would make the copy or write read past its end.
    if (length < 0 || length > sample->GetSize()) return E_INVALIDARG;
    if (video) {
        // Copied for the writer thread, which adds it to the AVI; a failure it
        // met with an earlier frame is answered here.
        REFERENCE_TIME start = 0, stop = 0;
        const bool stamped = SUCCEEDED(sample->GetTime(&start, &stop));
        hr = m_filter->m_queue.Push(data, static_cast<ULONG>(length), stamped ? &start : nullptr);
        // Stopped meanwhile: the frame was not taken, and nothing failed.
        if (hr == VFW_E_WRONG_STATE) return hr;
    } else {
        // A muxer delivering samples stamps each with the file offset it belongs at.
        CAutoLock lock(&m_filter->m_fileLock);
        REFERENCE_TIME start = 0, stop = 0;
        const bool placed = SUCCEEDED(sample->GetTime(&start, &stop)) && start >= 0;
        // With a start time of 4096, 512 bytes land at 4096 and the position ends at 4608. A
        // sample with no time, or a negative one, continues at the current position.
        const ULONGLONG offset = placed ? static_cast<ULONGLONG>(start) : m_filter->m_position;
        hr = m_filter->WriteAt(offset, data, static_cast<ULONG>(length), nullptr);
    }
    // Reached by both branches with the file lock already released.
    if (FAILED(hr)) m_filter->ReportWriteFailure(hr);
    return hr;
}

// Stops at the first answer other than S_OK, including the S_FALSE of a flush, and does not count
// that sample: if the third of five is refused, *processed is 2.
STDMETHODIMP FileSinkPin::ReceiveMultiple(IMediaSample** samples, long count, long* processed) {
    if (!samples || !processed) return E_POINTER;
    *processed = 0;
    HRESULT hr = S_OK;
    while (*processed < count) {
        hr = Receive(samples[*processed]);
        if (hr != S_OK) break;
        ++*processed;
    }
    return hr;
}

STDMETHODIMP FileSinkPin::ReceiveCanBlock() {
    // S_OK means that Receive may block, as it does when all frame buffers are taken.
    return S_OK;
}

// Writes at the position shared with Read, Seek and unstamped samples. Null data is accepted only
// with a size of 0.
STDMETHODIMP FileSinkPin::Write(const void* data, ULONG size, ULONG* written) {
    if (written) *written = 0;
    if (!data && size) return STG_E_INVALIDPOINTER;
    CAutoLock lock(&m_filter->m_fileLock);
    return m_filter->WriteAt(m_filter->m_position, data, size, written);
}

STDMETHODIMP FileSinkPin::Read(void* data, ULONG size, ULONG* read) {
    if (read) *read = 0;
    if (!data && size) return STG_E_INVALIDPOINTER;
    CAutoLock lock(&m_filter->m_fileLock);
    if (!m_filter->m_file) return E_UNEXPECTED;
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(m_filter->m_position);
    // Seek changes only m_position, so the handle's own pointer has to be set before each read.
    if (!SetFilePointerEx(m_filter->m_file.get(), at, nullptr, FILE_BEGIN))
        return HRESULT_FROM_WIN32(GetLastError());
    DWORD done = 0;
    if (size && !ReadFile(m_filter->m_file.get(), data, size, &done, nullptr))
        return HRESULT_FROM_WIN32(GetLastError());
    m_filter->m_position += done;
    if (read) *read = done;
    // The end of the file is no error: the call succeeds with fewer bytes than asked, or 0, and
    // CopyTo relies on that to stop.
    return S_OK;
}

// Computes the new position without touching the file, except to ask its size for STREAM_SEEK_END.
// A position past the end is accepted.
STDMETHODIMP FileSinkPin::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) {
    CAutoLock lock(&m_filter->m_fileLock);
    if (!m_filter->m_file) return E_UNEXPECTED;
    ULONGLONG base = 0;
    switch (origin) {
        case STREAM_SEEK_SET: base = 0; break;
        case STREAM_SEEK_CUR: base = m_filter->m_position; break;
        case STREAM_SEEK_END: {
            LARGE_INTEGER size = {};
            if (!GetFileSizeEx(m_filter->m_file.get(), &size))
                return HRESULT_FROM_WIN32(GetLastError());
            base = static_cast<ULONGLONG>(size.QuadPart);
            break;
        }
        default: return STG_E_INVALIDFUNCTION;
    }
    // Positions before the start or beyond what a file offset can hold are refused.
    ULONGLONG target;
    if (move.QuadPart < 0) {
        // Unsigned negation gives the distance back, even for the most negative move. From base
        // 100, a move of -30 gives 70 and one of -101 is refused.
        const ULONGLONG back = 0ull - static_cast<ULONGLONG>(move.QuadPart);
        if (back > base) return STG_E_INVALIDFUNCTION;
        target = base - back;
    } else {
        if (static_cast<ULONGLONG>(move.QuadPart) > kMaxOffset - base) return STG_E_INVALIDFUNCTION;
        target = base + static_cast<ULONGLONG>(move.QuadPart);
    }
    m_filter->m_position = target;
    if (position) position->QuadPart = target;
    return S_OK;
}

STDMETHODIMP FileSinkPin::SetSize(ULARGE_INTEGER size) {
    CAutoLock lock(&m_filter->m_fileLock);
    if (!m_filter->m_file) return E_UNEXPECTED;
    if (size.QuadPart > kMaxOffset) return STG_E_INVALIDFUNCTION;
    return m_filter->TruncateAt(size.QuadPart);
}

// Copies from the current position and advances it. The file lock is taken by each Read and not
// held while the target writes, so other calls may move the position between chunks.
STDMETHODIMP FileSinkPin::CopyTo(IStream* target, ULARGE_INTEGER size, ULARGE_INTEGER* read,
                                 ULARGE_INTEGER* written) {
    if (read) read->QuadPart = 0;
    if (written) written->QuadPart = 0;
    if (!target) return STG_E_INVALIDPOINTER;
    std::vector<BYTE> buffer(64 * 1024);
    ULONGLONG left = size.QuadPart;
    while (left > 0) {
        const ULONG chunk = static_cast<ULONG>(left < buffer.size() ? left : buffer.size());
        ULONG got = 0;
        HRESULT hr = Read(buffer.data(), chunk, &got);
        if (FAILED(hr)) return hr;
        if (read) read->QuadPart += got;
        if (got == 0) break;
        ULONG put = 0;
        hr = target->Write(buffer.data(), got, &put);
        if (written) written->QuadPart += put;
        if (FAILED(hr)) return hr;
        left -= got;
        // A short read means the end of the file. With 150,000 bytes left and a larger size asked,
        // the chunks are 65,536, 65,536 and 18,928, and the last one ends the loop.
        if (got < chunk) break;
    }
    return S_OK;
}

// Holds the file lock during the flush, so writes wait for it. A failure is also noted as a file
// error, not just returned.
STDMETHODIMP FileSinkPin::Commit(DWORD) {
    CAutoLock lock(&m_filter->m_fileLock);
    if (!m_filter->m_file) return E_UNEXPECTED;
    if (!FlushFileBuffers(m_filter->m_file.get())) {
        HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
        m_filter->NoteError(hr);
        return hr;
    }
    return S_OK;
}

STDMETHODIMP FileSinkPin::Revert() {
    // Writes are direct; there is nothing to take back.
    return S_OK;
}

STDMETHODIMP FileSinkPin::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) {
    return STG_E_INVALIDFUNCTION;
}

STDMETHODIMP FileSinkPin::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) {
    return STG_E_INVALIDFUNCTION;
}

STDMETHODIMP FileSinkPin::Stat(STATSTG* stat, DWORD flags) {
    if (!stat) return STG_E_INVALIDPOINTER;
    if (flags != STATFLAG_DEFAULT && flags != STATFLAG_NONAME) return STG_E_INVALIDFLAG;
    *stat = STATSTG();
    CAutoLock lock(&m_filter->m_fileLock);
    if (!m_filter->m_file) return E_UNEXPECTED;
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(m_filter->m_file.get(), &size)) return HRESULT_FROM_WIN32(GetLastError());
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = static_cast<ULONGLONG>(size.QuadPart);
    stat->grfMode = STGM_READWRITE;
    // STATFLAG_NONAME spares the allocation; otherwise the caller owns the name and frees it with
    // CoTaskMemFree.
    if (flags == STATFLAG_DEFAULT) {
        const std::wstring& path = m_filter->m_path;
        const size_t bytes = (path.size() + 1) * sizeof(wchar_t);
        stat->pwcsName = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
        if (!stat->pwcsName) return E_OUTOFMEMORY;
        memcpy(stat->pwcsName, path.c_str(), bytes);
    }
    return S_OK;
}

STDMETHODIMP FileSinkPin::Clone(IStream** stream) {
    // Cleared so that a caller who ignores the result does not use a stale pointer.
    if (stream) *stream = nullptr;
    return E_NOTIMPL;
}
