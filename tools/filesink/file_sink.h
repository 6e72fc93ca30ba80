// A file-writing sink filter for hosts that build their own graphs. Its one input
// pin "Input" takes a byte stream (MEDIATYPE_Stream) and offers IStream, through
// which AVI Mux writes under Wine (whose File Writer has none), and IMemInputPin,
// through which other muxers deliver samples whose start times are file offsets.
// Nothing is buffered: every write goes straight to the file, so the data is on
// disk once the call returns.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <wrl/client.h>

#include <string>

// {EA16916A-47A5-46DE-97D7-912A299536D7}
inline constexpr CLSID CLSID_QVFileSink = {
    0xea16916a, 0x47a5, 0x46de, {0x97, 0xd7, 0x91, 0x2a, 0x29, 0x95, 0x36, 0xd7}};

#define QV_FILE_SINK_NAME L"Quorvel File Sink"
#define QV_FILE_SINK_PIN_NAME L"Input"

class FileSinkFilter;

// Sees every byte range once it is written, on the writing thread, under the
// sink's file lock: it must be quick and must not call back into the sink.
class WriteObserver {
public:
    virtual void OnWrite(ULONGLONG offset, const BYTE* data, ULONG size) = 0;

protected:
    ~WriteObserver() = default;
};

// The input pin. Lives inside its filter and shares its reference count.
class FileSinkPin : public IPin, public IMemInputPin, public IStream {
public:
    explicit FileSinkPin(FileSinkFilter* filter) : m_filter(filter) {}

    // IUnknown (the filter's count)
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IPin
    STDMETHODIMP Connect(IPin* receivePin, const AM_MEDIA_TYPE* mt) override;
    STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) override;
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP ConnectedTo(IPin** pin) override;
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* mt) override;
    STDMETHODIMP QueryPinInfo(PIN_INFO* info) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION* dir) override;
    STDMETHODIMP QueryId(LPWSTR* id) override;
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* mt) override;
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** types) override;
    STDMETHODIMP QueryInternalConnections(IPin** pins, ULONG* count) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    // IMemInputPin
    STDMETHODIMP GetAllocator(IMemAllocator** allocator) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
    STDMETHODIMP Receive(IMediaSample* sample) override;
    STDMETHODIMP ReceiveMultiple(IMediaSample** samples, long count, long* processed) override;
    STDMETHODIMP ReceiveCanBlock() override;

    // ISequentialStream / IStream over the file
    STDMETHODIMP Read(void* data, ULONG size, ULONG* read) override;
    STDMETHODIMP Write(const void* data, ULONG size, ULONG* written) override;
    STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override;
    STDMETHODIMP SetSize(ULARGE_INTEGER size) override;
    STDMETHODIMP CopyTo(IStream* target, ULARGE_INTEGER size, ULARGE_INTEGER* read,
                        ULARGE_INTEGER* written) override;
    STDMETHODIMP Commit(DWORD flags) override;
    STDMETHODIMP Revert() override;
    STDMETHODIMP LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size, DWORD type) override;
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size, DWORD type) override;
    STDMETHODIMP Stat(STATSTG* stat, DWORD flags) override;
    STDMETHODIMP Clone(IStream** stream) override;

    bool IsConnected() const;

private:
    friend class FileSinkFilter;

    // Releases the connection without locks; only for the filter's destructor.
    void DropConnection();
    HRESULT WriteAt(ULONGLONG offset, const void* data, ULONG size, ULONG* written);

    FileSinkFilter* m_filter;  // the owner; the pin lives inside it
    Microsoft::WRL::ComPtr<IPin> m_connected;  // while connected
    AM_MEDIA_TYPE m_mt = {};
    bool m_flushing = false;
};

class FileSinkFilter : public IBaseFilter, public IFileSinkFilter, public IAMFilterMiscFlags {
public:
    // A new filter with one reference, writing to path (which may be set later
    // through IFileSinkFilter::SetFileName).
    static HRESULT Create(const std::wstring& path, FileSinkFilter** filter);

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IPersist / IMediaFilter / IBaseFilter
    STDMETHODIMP GetClassID(CLSID* clsid) override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME start) override;
    STDMETHODIMP GetState(DWORD timeout, FILTER_STATE* state) override;
    STDMETHODIMP SetSyncSource(IReferenceClock* clock) override;
    STDMETHODIMP GetSyncSource(IReferenceClock** clock) override;
    STDMETHODIMP EnumPins(IEnumPins** pins) override;
    STDMETHODIMP FindPin(LPCWSTR id, IPin** pin) override;
    STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override;
    STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
    STDMETHODIMP QueryVendorInfo(LPWSTR* info) override;

    // IFileSinkFilter
    STDMETHODIMP SetFileName(LPCOLESTR name, const AM_MEDIA_TYPE* mt) override;
    STDMETHODIMP GetCurFile(LPOLESTR* name, AM_MEDIA_TYPE* mt) override;

    // IAMFilterMiscFlags: a renderer, so the graph waits for its end of stream.
    STDMETHODIMP_(ULONG) GetMiscFlags() override;

    // Closes the file; later writes fail until the next Pause opens it again.
    // Answers the first write failure seen since the file was opened, else S_OK.
    HRESULT Close();
    // Current size of the open file in bytes (0 when none is open).
    ULONGLONG FileSize() const;
    // The first failure of a write, seek or resize since the file was opened.
    HRESULT FirstError() const;
    FileSinkPin* Pin() { return &m_pin; }
    // Borrowed; must outlive the filter's writes (clear it with null).
    void SetWriteObserver(WriteObserver* observer);

private:
    friend class FileSinkPin;
    FileSinkFilter();
    virtual ~FileSinkFilter();
    // Opens the file named by SetFileName (truncating it) unless it is open.
    HRESULT OpenFile();
    void NoteError(HRESULT hr);
    FILTER_STATE State() const;

    LONG m_ref = 1;
    mutable CRITICAL_SECTION m_stateLock;  // state, graph, name, connection
    mutable CRITICAL_SECTION m_fileLock;   // file handle, position, error; taken after m_stateLock
    FILTER_STATE m_state = State_Stopped;
    IFilterGraph* m_graph = nullptr;       // borrowed: the graph holds the filter
    IMediaEventSink* m_events = nullptr;   // borrowed from the graph
    Microsoft::WRL::ComPtr<IReferenceClock> m_clock;
    std::wstring m_name;
    std::wstring m_path;
    bool m_endOfStream = false;
    HANDLE m_file = INVALID_HANDLE_VALUE;
    ULONGLONG m_position = 0;
    HRESULT m_firstError = S_OK;
    WriteObserver* m_observer = nullptr;  // borrowed, guarded by m_fileLock
    FileSinkPin m_pin;
};
