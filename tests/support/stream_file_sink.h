// A test file writer on the base-class layer: one input pin "In" for MEDIATYPE_Stream
// that writes to a file, through IStream on the pin (what Wine's AVI Mux needs) or
// through IMemInputPin samples stamped with byte offsets (what Windows' mux sends).
#pragma once

#include <windows.h>

#include <string>

#include "baseclasses/streams.h"

class CStreamFileSinkPin;

class CStreamFileSink : public CBaseFilter {
public:
    // Creates (truncates) the file; null when it cannot. No reference is held yet.
    static CStreamFileSink* Create(const std::wstring& path, HRESULT* phr);
    ~CStreamFileSink() override;   // closes the file

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;
    IBaseFilter* Filter() { return static_cast<IBaseFilter*>(this); }
    IPin* InputPin();
    CStreamFileSinkPin* Pin() { return m_pin; }

private:
    CStreamFileSink();
    CCritSec m_lock;
    CStreamFileSinkPin* m_pin = nullptr;
};

class CStreamFileSinkPin : public CBasePin, public IMemInputPin, public IStream {
public:
    CStreamFileSinkPin(CStreamFileSink* filter, CCritSec* lock, HRESULT* phr, HANDLE file);
    ~CStreamFileSinkPin() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** out) override;
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    STDMETHODIMP EndOfStream() override;

    // IMemInputPin: sample times are byte offsets into the file.
    STDMETHODIMP GetAllocator(IMemAllocator** alloc) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator* alloc, BOOL readOnly) override;
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
    STDMETHODIMP Receive(IMediaSample* sample) override;
    STDMETHODIMP ReceiveMultiple(IMediaSample** samples, long count, long* processed) override;
    STDMETHODIMP ReceiveCanBlock() override;

    // ISequentialStream / IStream over the file.
    STDMETHODIMP Read(void* data, ULONG size, ULONG* read) override;
    STDMETHODIMP Write(const void* data, ULONG size, ULONG* written) override;
    STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override;
    STDMETHODIMP SetSize(ULARGE_INTEGER size) override;
    STDMETHODIMP CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override;
    STDMETHODIMP Commit(DWORD flags) override;
    STDMETHODIMP Revert() override;
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override;
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override;
    STDMETHODIMP Stat(STATSTG* stat, DWORD flags) override;
    STDMETHODIMP Clone(IStream** stream) override;

    int EndOfStreams() const { return m_endOfStreams; }
    LONGLONG BytesWritten() const { return m_written; }

private:
    HANDLE m_file;   // owned
    CCritSec m_fileLock;
    volatile LONG m_endOfStreams = 0;
    LONGLONG m_written = 0;
};
