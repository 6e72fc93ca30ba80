// The sink filter object: state, graph membership and the file it owns. The pin
// and its IStream are in file_sink_pin.cpp.
#include "file_sink.h"

#include <new>

#include "media_type.h"
#include "scoped_lock.h"

HRESULT FileSinkFilter::Create(const std::wstring& path, FileSinkFilter** filter) {
    if (!filter) return E_POINTER;
    *filter = new (std::nothrow) FileSinkFilter();
    if (!*filter) return E_OUTOFMEMORY;
    (*filter)->m_path = path;
    return S_OK;
}

FileSinkFilter::FileSinkFilter() : m_pin(this) {
    InitializeCriticalSection(&m_stateLock);
    InitializeCriticalSection(&m_fileLock);
}

FileSinkFilter::~FileSinkFilter() {
    Close();
    m_clock.Reset();
    m_pin.DropConnection();
    DeleteCriticalSection(&m_fileLock);
    DeleteCriticalSection(&m_stateLock);
}

STDMETHODIMP FileSinkFilter::QueryInterface(REFIID riid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (riid == IID_IUnknown || riid == IID_IPersist || riid == IID_IMediaFilter || riid == IID_IBaseFilter)
        *out = static_cast<IBaseFilter*>(this);
    else if (riid == IID_IFileSinkFilter)
        *out = static_cast<IFileSinkFilter*>(this);
    else if (riid == IID_IAMFilterMiscFlags)
        *out = static_cast<IAMFilterMiscFlags*>(this);
    else
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) FileSinkFilter::AddRef() {
    return static_cast<ULONG>(InterlockedIncrement(&m_ref));
}

STDMETHODIMP_(ULONG) FileSinkFilter::Release() {
    const LONG n = InterlockedDecrement(&m_ref);
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
}

STDMETHODIMP FileSinkFilter::GetClassID(CLSID* clsid) {
    if (!clsid) return E_POINTER;
    *clsid = CLSID_QVFileSink;
    return S_OK;
}

STDMETHODIMP FileSinkFilter::Stop() {
    ScopedLock lock(&m_stateLock);
    m_state = State_Stopped;
    m_endOfStream = false;
    return S_OK;
}

STDMETHODIMP FileSinkFilter::Pause() {
    ScopedLock lock(&m_stateLock);
    if (m_state == State_Stopped) {
        HRESULT hr = OpenFile();
        if (FAILED(hr)) return hr;
        m_endOfStream = false;
    }
    m_state = State_Paused;
    return S_OK;
}

STDMETHODIMP FileSinkFilter::Run(REFERENCE_TIME) {
    ScopedLock lock(&m_stateLock);
    if (m_state == State_Stopped) {
        HRESULT hr = Pause();
        if (FAILED(hr)) return hr;
    }
    m_state = State_Running;
    // An end of stream that came while paused completes now.
    if (m_endOfStream && m_events) m_events->Notify(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(this));
    return S_OK;
}

STDMETHODIMP FileSinkFilter::GetState(DWORD, FILTER_STATE* state) {
    if (!state) return E_POINTER;
    *state = State();
    return S_OK;
}

FILTER_STATE FileSinkFilter::State() const {
    ScopedLock lock(&m_stateLock);
    return m_state;
}

STDMETHODIMP FileSinkFilter::SetSyncSource(IReferenceClock* clock) {
    ScopedLock lock(&m_stateLock);
    m_clock = clock;
    return S_OK;
}

STDMETHODIMP FileSinkFilter::GetSyncSource(IReferenceClock** clock) {
    if (!clock) return E_POINTER;
    ScopedLock lock(&m_stateLock);
    *clock = m_clock.Get();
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
    ScopedLock lock(&m_stateLock);
    lstrcpynW(info->achName, m_name.c_str(), MAX_FILTER_NAME);
    info->pGraph = m_graph;
    if (m_graph) m_graph->AddRef();
    return S_OK;
}

STDMETHODIMP FileSinkFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
    ScopedLock lock(&m_stateLock);
    m_graph = graph;
    m_name = name ? name : L"";
    m_events = nullptr;
    if (graph) {
        // Kept without a reference: the graph owns the filter, not the reverse.
        IMediaEventSink* events = nullptr;
        if (SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&events)))) {
            m_events = events;
            events->Release();
        }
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
    ScopedLock lock(&m_stateLock);
    if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
    Close();
    m_path = name;
    return S_OK;
}

STDMETHODIMP FileSinkFilter::GetCurFile(LPOLESTR* name, AM_MEDIA_TYPE* mt) {
    if (!name) return E_POINTER;
    *name = nullptr;
    ScopedLock lock(&m_stateLock);
    if (m_path.empty()) return E_FAIL;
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
    ScopedLock lock(&m_fileLock);
    if (m_file != INVALID_HANDLE_VALUE) return S_OK;
    if (m_path.empty()) return E_UNEXPECTED;
    // Readable too: a muxer may read back what it wrote (IStream::Read).
    HANDLE file = CreateFileW(m_path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
    m_file = file;
    m_position = 0;
    m_firstError = S_OK;
    return S_OK;
}

HRESULT FileSinkFilter::Close() {
    ScopedLock lock(&m_fileLock);
    if (m_file == INVALID_HANDLE_VALUE) return m_firstError;
    if (!FlushFileBuffers(m_file)) NoteError(HRESULT_FROM_WIN32(GetLastError()));
    if (!CloseHandle(m_file)) NoteError(HRESULT_FROM_WIN32(GetLastError()));
    m_file = INVALID_HANDLE_VALUE;
    return m_firstError;
}

ULONGLONG FileSinkFilter::FileSize() const {
    ScopedLock lock(&m_fileLock);
    LARGE_INTEGER size = {};
    if (m_file == INVALID_HANDLE_VALUE || !GetFileSizeEx(m_file, &size)) return 0;
    return static_cast<ULONGLONG>(size.QuadPart);
}

void FileSinkFilter::SetWriteObserver(WriteObserver* observer) {
    ScopedLock lock(&m_fileLock);
    m_observer = observer;
}

HRESULT FileSinkFilter::FirstError() const {
    ScopedLock lock(&m_fileLock);
    return m_firstError;
}

void FileSinkFilter::NoteError(HRESULT hr) {
    if (SUCCEEDED(m_firstError) && FAILED(hr)) m_firstError = hr;
}
