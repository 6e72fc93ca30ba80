// A test source filter on the base-class layer: solid-colour RGB24/RGB32 frames of
// a chosen size, stamped frame by frame. Its failure switches drive the error paths.
#pragma once

#include <windows.h>

#include <atomic>
#include <vector>

#include "baseclasses/streams.h"

struct SolidSourceConfig {
    LONG width = 32;
    LONG height = 24;
    // Offered in this order by GetMediaType; CheckMediaType accepts these subtypes only.
    std::vector<GUID> subtypes = {MEDIASUBTYPE_RGB24, MEDIASUBTYPE_RGB32};
    BYTE red = 0x20, green = 0x80, blue = 0xE0;
    REFERENCE_TIME frameTime = 100000;  // 10 ms
    long buffers = 2;
    // Frames count from 0 in each streaming session (stamps too).
    int frameLimit = -1;   // frames before FillBuffer answers S_FALSE; -1: no end
    int failAtFrame = -1;  // frame at which FillBuffer answers failResult
    HRESULT failResult = E_FAIL;
    HRESULT threadCreateResult = S_OK;
    DWORD sleepPerFrameMs = 0;   // pacing inside FillBuffer
    bool grantTooSmall = false;  // DecideBufferSize asks for too little and fails
};

class CSolidStream;

class CSolidSource : public CSource {
public:
    // A new filter with one pin "Out"; null on failure. No reference is held yet:
    // take one with NonDelegatingAddRef or through QueryInterface.
    static CSolidSource* Create(const SolidSourceConfig& config, HRESULT* phr);
    ~CSolidSource() override;

    CSolidStream* Stream() { return m_stream; }
    IPin* OutputPin();  // borrowed
    IBaseFilter* Filter() { return static_cast<IBaseFilter*>(this); }

    // Expected bytes of one pixel row in the given subtype (padded to 4 bytes).
    static LONG Stride(LONG width, const GUID& subtype);

private:
    explicit CSolidSource(HRESULT* phr);
    CSolidStream* m_stream = nullptr;
};

class CSolidStream : public CSourceStream {
public:
    CSolidStream(HRESULT* phr, CSolidSource* filter, const SolidSourceConfig& config);

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    HRESULT SetMediaType(const CMediaType* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override;

    // Observations, safe from any thread.
    int FramesFilled() const { return m_frames.load(); }  // over all sessions
    int ThreadCreates() const { return m_threadCreates.load(); }
    int ThreadDestroys() const { return m_threadDestroys.load(); }
    int FillsBeforeThreadCreate() const { return m_fillsBeforeCreate.load(); }
    GUID ConnectedSubtype() { return m_mt.subtype; }
    ALLOCATOR_PROPERTIES LastRequest() const { return m_lastRequest; }
    IMemAllocator* Allocator() { return m_pAllocator.Get(); }  // borrowed

    // Changes the frame size; open media-type enumerators go out of sync.
    void SetSize(LONG width, LONG height);

protected:
    HRESULT FillBuffer(IMediaSample* sample) override;
    HRESULT OnThreadCreate() override;
    HRESULT OnThreadDestroy() override;

private:
    SolidSourceConfig m_config;
    bool m_threadStarted = false;
    int m_sessionFrame = 0;  // streaming thread only
    std::atomic<int> m_frames{0};
    std::atomic<int> m_threadCreates{0};
    std::atomic<int> m_threadDestroys{0};
    std::atomic<int> m_fillsBeforeCreate{0};
    ALLOCATOR_PROPERTIES m_lastRequest = {};
};
