// The recording graph: capture pin -> our file sink, which writes the AVI file
// itself. The capture filter stops before the rest of the graph so that the
// file ends with the last frame the filter delivered.
#pragma once

#include <windows.h>
#include <dshow.h>
#include <wrl/client.h>

#include <string>

#include "file_sink.h"

// What the sink had written when a write first failed.
struct WriteFailure {
    HRESULT error = S_OK;
    ULONGLONG frames = 0;  // whole frames in the file
    ULONGLONG bytes = 0;   // the file up to the end of the last of them
};

class Recording {
public:
    Recording() = default;
    ~Recording();
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    // Builds the graph around the configured capture filter and its pin. The
    // file sink writes through ops, in segments of the limits' size, up to their
    // end time (the real file calls, 1 GB and no end unless the caller says
    // otherwise).
    HRESULT Build(IBaseFilter* capture, IPin* capturePin, const AM_MEDIA_TYPE& type,
                  const std::wstring& path, std::wstring* error, const FileOps& ops = FileOps(),
                  const AviLimits& limits = AviLimits());
    HRESULT Run(std::wstring* error);
    // Stops the capture filter, then the graph, which finishes the file. Safe
    // to call more than once.
    HRESULT Stop();
    // Closes the file; answers the first write failure, if any.
    HRESULT Close();
    // A graph event that ends the recording (an error or the end of the stream).
    bool Ended(HRESULT* reason, std::wstring* what);
    // S_OK in error while every write has succeeded.
    WriteFailure Failure() const;

    LONG Frames() const { return m_sink ? static_cast<LONG>(m_sink->Frames()) : 0; }
    // With an end time in the limits: the file holds all of it (see
    // FileSinkFilter::EndReached), and how many later frames were left out.
    bool EndReached() const { return m_sink && m_sink->EndReached(); }
    ULONGLONG CutFrames() const { return m_sink ? m_sink->CutFrames() : 0; }
    ULONGLONG FileSize() const { return m_sink ? m_sink->FileSize() : 0; }
    // Puts what was written on the disk (see FileSinkFilter::FlushToDisk).
    HRESULT FlushToDisk() const { return m_sink ? m_sink->FlushToDisk() : S_FALSE; }

private:
    Microsoft::WRL::ComPtr<IGraphBuilder> m_graph;
    Microsoft::WRL::ComPtr<IMediaControl> m_control;
    Microsoft::WRL::ComPtr<IMediaEvent> m_events;
    Microsoft::WRL::ComPtr<IBaseFilter> m_capture;
    Microsoft::WRL::ComPtr<FileSinkFilter> m_sink;
    bool m_running = false;
};
