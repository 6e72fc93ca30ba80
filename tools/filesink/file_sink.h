// A file-writing sink filter for hosts that build their own graphs. Its one input
// pin "Input" takes either
// - uncompressed RGB video (MEDIATYPE_Video, FORMAT_VideoInfo), which it writes
//   as an AVI 2.0 file of its own that stays playable while it grows and has no
//   2 GB limit (avi_writer.h); or
// - a byte stream (MEDIATYPE_Stream) from a muxer, through IStream (as AVI Mux
//   writes under Wine, whose File Writer has none) or through IMemInputPin
//   samples whose start times are file offsets.
// Video frames are copied into a few frame buffers and written by a thread of
// the sink, in order, so that a frame's write does not hold up the source's
// streaming thread; Receive waits only while every buffer is taken. Byte
// streams go straight to the file. The first failed write is reported to the
// graph (EC_ERRORABORT) by the next frame or the end of the stream and fails
// every later frame, so a full disk stops a recording instead of stalling it.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <wrl/client.h>

#include <string>

#include "avi_writer.h"
#include "common/com_object.h"
#include "common/critsec.h"
#include "common/unique_resource.h"
#include "file_ops.h"
#include "frame_queue.h"

// {EA16916A-47A5-46DE-97D7-912A299536D7}
inline constexpr CLSID CLSID_QVFileSink = {
    0xea16916a, 0x47a5, 0x46de, {0x97, 0xd7, 0x91, 0x2a, 0x29, 0x95, 0x36, 0xd7}};

#define QV_FILE_SINK_NAME L"Quorvel File Sink"
#define QV_FILE_SINK_PIN_NAME L"Input"

class FileSinkFilter;

// The AVI format of a media type the pin writes as video; E_INVALIDARG otherwise.
HRESULT VideoFormatOf(const AM_MEDIA_TYPE& mt, AviVideoFormat* format);

// The input pin. Lives inside its filter and shares its reference count, so a
// reference to the pin keeps the filter alive.
class FileSinkPin : public ComObject<IPin, IMemInputPin, IStream> {
public:
    explicit FileSinkPin(FileSinkFilter* filter) : m_filter(filter) {}
    ~FileSinkPin() override = default;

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
    bool WritesVideo() const;  // caller holds the filter's m_stateLock

    FileSinkFilter* m_filter;                  // the owner; the pin lives inside it
    Microsoft::WRL::ComPtr<IPin> m_connected;  // guarded by the filter's m_stateLock
    AM_MEDIA_TYPE m_mt = {};                   // guarded by the filter's m_stateLock
    bool m_flushing = false;                   // guarded by the filter's m_stateLock
};

class FileSinkFilter : public ComObject<IBaseFilter, IFileSinkFilter, IAMFilterMiscFlags> {
public:
    // A new filter writing to path (which may be set later through
    // IFileSinkFilter::SetFileName).
    static HRESULT Create(const std::wstring& path, Microsoft::WRL::ComPtr<FileSinkFilter>* filter,
                          const FileOps& ops = FileOps(), const AviLimits& limits = AviLimits());
    FileSinkFilter(const FileOps& ops, const AviLimits& limits);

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
    // A video recording is finished (index and header written) by Stop.
    HRESULT Close();
    // Current size of the open file in bytes (0 when none is open).
    ULONGLONG FileSize() const;
    // Asks the system to put what was written on the disk, without holding up
    // the writes meanwhile: what a power cut would otherwise take. For a thread
    // other than the streaming one, about once a second.
    HRESULT FlushToDisk() const;
    // The first failure of a write, seek or resize since the file was opened.
    HRESULT FirstError() const;
    // Video frames written to the file since the last start, and the bytes of
    // the file up to the end of the last of them.
    ULONGLONG Frames() const;
    ULONGLONG FrameBytesEnd() const;
    // A video recording with an end time (AviLimits::endTime) has seen a frame
    // at or after it: the file is as long as asked and the host may stop the
    // graph. Frames left out past the end since the last start.
    bool EndReached() const;
    ULONGLONG CutFrames() const;
    FileSinkPin* Pin() { return &m_pin; }
    // End-of-stream calls received since the filter was created.
    LONG EndOfStreams() const;

    // Frames of video taken but not yet written at most: one being written and
    // the rest waiting. Two would overlap a write with the next frame's copy;
    // the third absorbs a write that runs late.
    static constexpr size_t kFrameBuffers = 3;

protected:
    ~FileSinkFilter() override;

private:
    friend class FileSinkPin;
    // The AVI writer's view of the file; caller holds m_fileLock.
    class Output final : public AviOutput {
    public:
        explicit Output(FileSinkFilter* filter) : m_filter(filter) {}
        HRESULT WriteAt(ULONGLONG offset, const void* data, ULONG size) override;
        HRESULT Truncate(ULONGLONG size) override;

    private:
        FileSinkFilter* m_filter;  // the owner
    };

    // Caller holds m_stateLock.
    HRESULT PauseLocked();
    // Opens the file named by SetFileName (truncating it) unless it is open.
    // Caller holds m_stateLock.
    HRESULT OpenFile();
    HRESULT CloseLocked();       // caller holds m_fileLock
    void NoteError(HRESULT hr);  // caller holds m_fileLock
    // Caller holds m_fileLock; the position ends after what was written.
    HRESULT WriteAt(ULONGLONG offset, const void* data, ULONG size, ULONG* written);
    HRESULT TruncateAt(ULONGLONG size);
    // Tells the graph, once per file, that writing failed; takes no lock of ours.
    void ReportWriteFailure(HRESULT hr);
    // The writer thread's way into the file: adds a video frame to the AVI.
    static HRESULT WriteQueuedFrame(void* self, const FrameQueue::Frame& frame);
    FILTER_STATE State() const;

    // Lock order: m_stateLock, then m_fileLock, then the queue's own. The
    // writer thread takes only m_fileLock, so a caller may wait for the queue
    // while it holds m_stateLock, never while it holds m_fileLock.
    mutable CCritSec m_stateLock;
    mutable CCritSec m_fileLock;
    FILTER_STATE m_state = State_Stopped;  // guarded by m_stateLock
    IFilterGraph* m_graph =
        nullptr;  // borrowed: the graph holds the filter; guarded by m_stateLock
    IMediaEventSink* m_events = nullptr;  // borrowed from the graph; guarded by m_stateLock
    Microsoft::WRL::ComPtr<IReferenceClock> m_clock;  // guarded by m_stateLock
    std::wstring m_name;                              // guarded by m_stateLock
    std::wstring m_path;                              // guarded by m_stateLock
    bool m_endOfStream = false;                       // guarded by m_stateLock
    LONG m_endOfStreams = 0;                          // guarded by m_stateLock
    UniqueFile m_file;                                // guarded by m_fileLock
    ULONGLONG m_position = 0;                         // guarded by m_fileLock
    HRESULT m_firstError = S_OK;                      // guarded by m_fileLock
    bool m_failureReported = false;                   // guarded by m_fileLock
    const FileOps m_ops;
    const AviLimits m_limits;
    AviWriter m_avi;  // guarded by m_fileLock
    // Video frames on their way to m_avi: buffers allocated per connection, the
    // writer thread started with the recording and finished before it is.
    FrameQueue m_queue;
    Output m_output;
    FileSinkPin m_pin;
};
