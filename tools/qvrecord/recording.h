// The recording graph: capture pin -> AVI Mux (full interleave) -> our file sink.
// Connection and stop orders follow what AVI Mux needs under Wine: the mux's
// output is connected before its input, and the capture filter stops before
// the rest of the graph so that no frame reaches a stopped mux.
#pragma once

#include <windows.h>
#include <dshow.h>
#include <wrl/client.h>

#include <atomic>
#include <memory>
#include <string>

#include "file_sink.h"

// Counts the video chunks the mux writes, from the chunk headers at the start
// of each write into the file.
class FrameCounter final : public WriteObserver {
public:
    explicit FrameCounter(DWORD frameBytes) : m_frameBytes(frameBytes) {}
    void OnWrite(ULONGLONG offset, const BYTE* data, ULONG size) override;
    LONG Frames() const { return m_frames.load(); }

private:
    DWORD m_frameBytes;
    ULONGLONG m_lastHeader = 0;  // only the streaming writes move forward
    bool m_any = false;
    std::atomic<LONG> m_frames{0};
};

class Recording {
public:
    Recording() = default;
    ~Recording();
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    // Builds the graph around the configured capture filter and its pin.
    HRESULT Build(IBaseFilter* capture, IPin* capturePin, const AM_MEDIA_TYPE& type, const std::wstring& path,
                  std::wstring* error);
    HRESULT Run(std::wstring* error);
    // Stops the capture filter, then the graph. Safe to call more than once.
    HRESULT Stop();
    // Closes the file; answers the first write failure, if any.
    HRESULT Close();
    // A graph event that ends the recording (an error or the end of the stream).
    bool Ended(HRESULT* reason, std::wstring* what);

    LONG Frames() const { return m_counter ? m_counter->Frames() : 0; }
    ULONGLONG FileSize() const { return m_sink ? m_sink->FileSize() : 0; }

private:
    Microsoft::WRL::ComPtr<IGraphBuilder> m_graph;
    Microsoft::WRL::ComPtr<IMediaControl> m_control;
    Microsoft::WRL::ComPtr<IMediaEvent> m_events;
    Microsoft::WRL::ComPtr<IBaseFilter> m_capture;
    Microsoft::WRL::ComPtr<IBaseFilter> m_mux;
    std::unique_ptr<FrameCounter> m_counter;   // outlives the sink's use of it
    Microsoft::WRL::ComPtr<FileSinkFilter> m_sink;
    bool m_running = false;
};
