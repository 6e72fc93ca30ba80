// The sink filter object: state, graph membership and the file it owns, and the
// writes every path goes through. The pin and its IStream are in file_sink_pin.cpp.
#include "file_sink.h"

#include <new>

using Microsoft::WRL::ComPtr;

#include "media_type.h"

namespace {

// Both disk-full codes become STG_E_MEDIUMFULL, the same answer WriteAt gives for a short write,
// so a caller has one code to test for a full disk.
HRESULT WriteFailure(DWORD error) {
    if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) return STG_E_MEDIUMFULL;
    return HRESULT_FROM_WIN32(error);
}

// File positions are handed to Windows as signed 64-bit values, so a larger offset would turn
// negative in LARGE_INTEGER::QuadPart.
constexpr ULONGLONG kMaxOffset = 0x7FFFFFFFFFFFFFFFull;

}  // namespace

// The path is only stored here. The file is created when the filter leaves the stopped state, so a
// path that cannot be opened fails Pause or Run, not Create.
HRESULT FileSinkFilter::Create(const std::wstring& path, ComPtr<FileSinkFilter>* filter,
                               const FileOps& ops, const AviLimits& limits) {
    if (!filter) return E_POINTER;
    // WriteAt and TruncateAt call both pointers without testing them.
    if (!ops.write || !ops.setEnd) return E_POINTER;
    *filter = MakeComObject<FileSinkFilter>(ops, limits);
    if (!*filter) return E_OUTOFMEMORY;
    (*filter)->m_path = path;
    return S_OK;
}

FileSinkFilter::FileSinkFilter(const FileOps& ops, const AviLimits& limits)
    : m_ops(ops), m_limits(limits), m_output(this), m_pin(this) {}

// The queue finishes first because its callback uses this object, the AVI writer and the open
// file.
FileSinkFilter::~FileSinkFilter() {
    m_queue.Finish();
    Close();
    m_clock.Reset();
    m_pin.DropConnection();
}

STDMETHODIMP FileSinkFilter::GetClassID(CLSID* clsid) {
    if (!clsid) return E_POINTER;
    *clsid = CLSID_QVFileSink;
    return S_OK;
}

STDMETHODIMP FileSinkFilter::Stop() {
    CAutoLock lock(&m_stateLock);
    m_state = State_Stopped;
    m_endOfStream = false;
    // Every frame taken goes into the file before it is finished.
    m_queue.Finish();
    // Taken only once the queue has finished: WriteQueuedFrame takes this lock for each frame, so
    // waiting for the queue while holding it could deadlock.
    CAutoLock fileLock(&m_fileLock);
    // Without an active AVI writer the file stays open here, until Close or SetFileName closes it.
    if (m_avi.Active()) {
        // A recording is complete once the graph stops.
        NoteError(m_avi.Finish());
        CloseLocked();
    }
    return S_OK;
}

// The caller holds m_stateLock. Only the step from stopped opens the file and starts the writer;
// from running just the state changes. On failure the state stays stopped.
HRESULT FileSinkFilter::PauseLocked() {
    if (m_state == State_Stopped) {
        HRESULT hr = OpenFile();
        if (FAILED(hr)) return hr;
        if (m_pin.WritesVideo()) {
            AviVideoFormat format = {};
            hr = VideoFormatOf(m_pin.m_mt, &format);
            if (SUCCEEDED(hr)) hr = m_queue.Start(&FileSinkFilter::WriteQueuedFrame, this);
            {
                CAutoLock fileLock(&m_fileLock);
                // Begin writes the header at once through m_output, which ends in WriteAt, so the
                // file must already be open and m_fileLock held.
                if (SUCCEEDED(hr)) hr = m_avi.Begin(&m_output, format, m_limits);
                if (FAILED(hr)) {
                    NoteError(hr);
                    CloseLocked();
                }
            }
            if (FAILED(hr)) {
                // Outside the file lock, for the same reason as in Stop.
                m_queue.Finish();
                return hr;
            }
        }
        m_endOfStream = false;
    }
    m_state = State_Paused;
    return S_OK;
}

STDMETHODIMP FileSinkFilter::Pause() {
    CAutoLock lock(&m_stateLock);
    return PauseLocked();
}

STDMETHODIMP FileSinkFilter::Run(REFERENCE_TIME) {
    CAutoLock lock(&m_stateLock);
    if (m_state == State_Stopped) {
        // Going through the paused step opens the file and writes the header before the state
        // becomes running.
        HRESULT hr = PauseLocked();
        if (FAILED(hr)) return hr;
    }
    m_state = State_Running;
    // An end of stream that came while paused completes now.
    if (m_endOfStream && m_events)
        m_events->Notify(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(this));
    return S_OK;
}

// The timeout is ignored because Stop, Pause and Run complete their change before they return, so
// there is no intermediate state to wait for.
STDMETHODIMP FileSinkFilter::GetState(DWORD, FILTER_STATE* state) {
    if (!state) return E_POINTER;
    *state = State();
    return S_OK;
}

FILTER_STATE FileSinkFilter::State() const {
    CAutoLock lock(&m_stateLock);
    return m_state;
}

STDMETHODIMP FileSinkFilter::SetSyncSource(IReferenceClock* clock) {
    CAutoLock lock(&m_stateLock);
    m_clock = clock;
    return S_OK;
}

STDMETHODIMP FileSinkFilter::GetSyncSource(IReferenceClock** clock) {
    if (!clock) return E_POINTER;
    CAutoLock lock(&m_stateLock);
    *clock = m_clock.Get();
    // The caller's reference is added under the lock; otherwise SetSyncSource could release the
    // clock between the read and the AddRef.
    if (*clock) (*clock)->AddRef();
    return S_OK;
}

STDMETHODIMP FileSinkFilter::EnumPins(IEnumPins** pins) {
    return CreatePinEnumerator(&m_pin, pins);
}

STDMETHODIMP FileSinkFilter::FindPin(LPCWSTR id, IPin** pin) {
    if (!pin) return E_POINTER;
    *pin = nullptr;
    if (!id) return E_POINTER;
    if (wcscmp(id, QV_FILE_SINK_PIN_NAME) != 0) return VFW_E_NOT_FOUND;
    *pin = &m_pin;
    m_pin.AddRef();
    return S_OK;
}

STDMETHODIMP FileSinkFilter::QueryFilterInfo(FILTER_INFO* info) {
    if (!info) return E_POINTER;
    CAutoLock lock(&m_stateLock);
    // Cuts the name to fit the fixed array, terminator included: with MAX_FILTER_NAME at 128, at
    // most 127 characters are copied.
    lstrcpynW(info->achName, m_name.c_str(), MAX_FILTER_NAME);
    info->pGraph = m_graph;
    if (m_graph) m_graph->AddRef();
    return S_OK;
}

STDMETHODIMP FileSinkFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
    CAutoLock lock(&m_stateLock);
    m_graph = graph;
    m_name = name ? name : L"";
    // Cleared first, so that leaving the graph (null) or joining one without the interface leaves
    // no old sink for Run or ReportWriteFailure to call.
    m_events = nullptr;
    if (graph) {
        // Kept without a reference: the graph owns the filter, not the reverse.
        ComPtr<IMediaEventSink> events;
        if (SUCCEEDED(graph->QueryInterface(IID_PPV_ARGS(&events)))) m_events = events.Get();
    }
    return S_OK;
}

STDMETHODIMP FileSinkFilter::QueryVendorInfo(LPWSTR* info) {
    if (!info) return E_POINTER;
    *info = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP FileSinkFilter::SetFileName(LPCOLESTR name, const AM_MEDIA_TYPE*) {
    if (!name) return E_POINTER;
    if (!*name) return E_INVALIDARG;
    CAutoLock lock(&m_stateLock);
    if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
    {
        CAutoLock fileLock(&m_fileLock);
        // OpenFile keeps a file that is already open, so without this the next recording would go
        // on in the old file and ignore the new name.
        CloseLocked();
    }
    m_path = name;
    return S_OK;
}

STDMETHODIMP FileSinkFilter::GetCurFile(LPOLESTR* name, AM_MEDIA_TYPE* mt) {
    if (!name) return E_POINTER;
    *name = nullptr;
    CAutoLock lock(&m_stateLock);
    if (m_path.empty()) return E_FAIL;
    // Counts the terminator: a path of 9 characters takes (9 + 1) * 2 = 20 bytes. The caller frees
    // them with CoTaskMemFree.
    const size_t bytes = (m_path.size() + 1) * sizeof(wchar_t);
    *name = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
    if (!*name) return E_OUTOFMEMORY;
    memcpy(*name, m_path.c_str(), bytes);
    if (mt) {
        *mt = AM_MEDIA_TYPE();
        mt->majortype = MEDIATYPE_Stream;
    }
    return S_OK;
}

STDMETHODIMP_(ULONG) FileSinkFilter::GetMiscFlags() {
    return AM_FILTER_MISC_FLAGS_IS_RENDERER;
}

HRESULT FileSinkFilter::OpenFile() {
    CAutoLock lock(&m_fileLock);
    // An open file is kept with its contents, position and first error; only a newly created one
    // resets them below.
    if (m_file) return S_OK;
    if (m_path.empty()) return E_UNEXPECTED;
    // Readable too: a muxer may read back what it wrote (IStream::Read).
    UniqueFile file(CreateFileW(m_path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return HRESULT_FROM_WIN32(GetLastError());
    m_file = std::move(file);
    m_position = 0;
    m_firstError = S_OK;
    // Re-arms ReportWriteFailure, which reports once per opened file.
    m_failureReported = false;
    return S_OK;
}

// Drains before locking, since the queued frames need m_fileLock to be written.
HRESULT FileSinkFilter::Close() {
    // The frames on their way are written first.
    m_queue.Drain();
    CAutoLock lock(&m_fileLock);
    return CloseLocked();
}

// The caller holds m_fileLock. The first error outlives the handle, so closing again gives the
// same answer until OpenFile creates the next file.
HRESULT FileSinkFilter::CloseLocked() {
    if (!m_file) return m_firstError;
    if (!FlushFileBuffers(m_file.get())) NoteError(HRESULT_FROM_WIN32(GetLastError()));
    // release() gives up ownership so that the result of CloseHandle can be checked and the handle
    // is not closed a second time.
    if (!CloseHandle(m_file.release())) NoteError(HRESULT_FROM_WIN32(GetLastError()));
    return m_firstError;
}

ULONGLONG FileSinkFilter::FileSize() const {
    CAutoLock lock(&m_fileLock);
    LARGE_INTEGER size = {};
    if (!m_file || !GetFileSizeEx(m_file.get(), &size)) return 0;
    return static_cast<ULONGLONG>(size.QuadPart);
}

HRESULT FileSinkFilter::FlushToDisk() const {
    UniqueHandle copy;
    {
        CAutoLock lock(&m_fileLock);
        if (!m_file) return S_FALSE;
        // A handle of our own, so that Stop may close the file meanwhile.
        if (!DuplicateHandle(GetCurrentProcess(), m_file.get(), GetCurrentProcess(), copy.put(), 0,
                             FALSE, DUPLICATE_SAME_ACCESS))
            return HRESULT_FROM_WIN32(GetLastError());
    }
    // Runs without the lock, so a slow flush does not hold up frame writes. A failure goes only to
    // the caller and is not kept as the first error.
    return FlushFileBuffers(copy.get()) ? S_OK : HRESULT_FROM_WIN32(GetLastError());
}

LONG FileSinkFilter::EndOfStreams() const {
    CAutoLock lock(&m_stateLock);
    return m_endOfStreams;
}

// This and the getters below lock because WriteQueuedFrame changes the writer under m_fileLock.
// The counts stay readable after Stop, until the next Begin.
ULONGLONG FileSinkFilter::Frames() const {
    CAutoLock lock(&m_fileLock);
    return m_avi.Frames();
}

ULONGLONG FileSinkFilter::FrameBytesEnd() const {
    CAutoLock lock(&m_fileLock);
    return m_avi.End();
}

bool FileSinkFilter::EndReached() const {
    CAutoLock lock(&m_fileLock);
    return m_avi.EndReached();
}

ULONGLONG FileSinkFilter::CutFrames() const {
    CAutoLock lock(&m_fileLock);
    return m_avi.CutFrames();
}

HRESULT FileSinkFilter::FirstError() const {
    CAutoLock lock(&m_fileLock);
    return m_firstError;
}

// Only the first failure is kept, since later ones are often its consequences. Success codes,
// S_FALSE included, change nothing.
void FileSinkFilter::NoteError(HRESULT hr) {
    if (SUCCEEDED(m_firstError) && FAILED(hr)) m_firstError = hr;
}

HRESULT FileSinkFilter::WriteAt(ULONGLONG offset, const void* data, ULONG size, ULONG* written) {
    if (written) *written = 0;
    if (!m_file) return E_UNEXPECTED;
    // Subtracting on the right avoids the wrap that offset + size could have. At offset kMaxOffset
    // a size of 0 passes and a size of 1 is refused.
    if (offset > kMaxOffset - size) return STG_E_INVALIDFUNCTION;
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    // Sets the position on every write, because header refreshes jump back to the start of the
    // file between frames.
    if (!SetFilePointerEx(m_file.get(), at, nullptr, FILE_BEGIN)) {
        HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
        NoteError(hr);
        return hr;
    }
    DWORD done = 0;
    const BOOL ok = size == 0 || m_ops.write(m_ops.context, m_file.get(), data, size, &done);
    // Counts what really got through, even on failure: 60 of 100 bytes written at offset 1000
    // leave the position at 1060.
    m_position = offset + done;
    if (written) *written = done;
    if (!ok || done != size) {
        // A short write without an error is a full disk too.
        HRESULT hr = ok ? STG_E_MEDIUMFULL : WriteFailure(GetLastError());
        NoteError(hr);
        return hr;
    }
    return S_OK;
}

// Sets the file's end at size, so a size beyond the current end extends the file. AviWriter uses
// it to drop a partly written chunk.
HRESULT FileSinkFilter::TruncateAt(ULONGLONG size) {
    if (!m_file) return E_UNEXPECTED;
    if (size > kMaxOffset) return STG_E_INVALIDFUNCTION;
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFilePointerEx(m_file.get(), at, nullptr, FILE_BEGIN) ||
        !m_ops.setEnd(m_ops.context, m_file.get())) {
        HRESULT hr = WriteFailure(GetLastError());
        NoteError(hr);
        return hr;
    }
    return S_OK;
}

// The partial count is dropped: AviWriter needs only success or failure, and cuts the file back
// itself when an append fails.
HRESULT FileSinkFilter::Output::WriteAt(ULONGLONG offset, const void* data, ULONG size) {
    return m_filter->WriteAt(offset, data, size, nullptr);
}

HRESULT FileSinkFilter::Output::Truncate(ULONGLONG size) {
    return m_filter->TruncateAt(size);
}

HRESULT FileSinkFilter::WriteQueuedFrame(void* self, const FrameQueue::Frame& frame) {
    auto* filter = static_cast<FileSinkFilter*>(self);
    CAutoLock lock(&filter->m_fileLock);
    // The writer is active only between a successful Begin and Finish; a frame outside that span
    // is refused.
    if (!filter->m_avi.Active()) return E_UNEXPECTED;
    // Stamps place the frame in time: slots the source skipped become empty
    // chunks so that the file keeps the time recorded.
    const HRESULT hr = frame.stamped
                           ? filter->m_avi.AddFrameAt(frame.start, frame.data.data(), frame.size)
                           : filter->m_avi.AddFrame(frame.data.data(), frame.size);
    // A frame past the recording's end is left out; the source goes on until
    // the host, which polls EndReached, stops the graph.
    return hr == S_FALSE ? S_OK : hr;
}

// Callers must not hold m_fileLock: Stop and Pause take m_stateLock first and m_fileLock inside
// it, so the two are taken here one after the other, never nested.
void FileSinkFilter::ReportWriteFailure(HRESULT hr) {
    {
        CAutoLock lock(&m_fileLock);
        if (m_failureReported) return;
        m_failureReported = true;
    }
    IMediaEventSink* events = nullptr;
    {
        CAutoLock lock(&m_stateLock);
        events = m_events;
    }
    // The graph holds the filter (and so its event sink) while it streams.
    if (events) events->Notify(EC_ERRORABORT, hr, 0);
}
