// The stream file sink: IStream and offset-stamped samples onto one file handle.
#include "stream_file_sink.h"

#include <new>

namespace {
const CLSID CLSID_StreamFileSink = {0x3e8a51c2, 0x9d07, 0x4b3f, {0x8e, 0x61, 0x05, 0xc4, 0x7a, 0x2b, 0x90, 0xde}};
}  // namespace

CStreamFileSink::CStreamFileSink()
    : CBaseFilter("Stream File Sink", nullptr, &m_lock, CLSID_StreamFileSink) {}

CStreamFileSink::~CStreamFileSink() {
    delete m_pin;
}

CStreamFileSink* CStreamFileSink::Create(const std::wstring& path, HRESULT* phr) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        if (phr) *phr = HRESULT_FROM_WIN32(GetLastError());
        return nullptr;
    }
    CStreamFileSink* sink = new (std::nothrow) CStreamFileSink();
    if (!sink) {
        CloseHandle(file);
        if (phr) *phr = E_OUTOFMEMORY;
        return nullptr;
    }
    HRESULT hr = S_OK;
    sink->m_pin = new (std::nothrow) CStreamFileSinkPin(sink, &sink->m_lock, &hr, file);
    if (!sink->m_pin) {
        CloseHandle(file);
        hr = E_OUTOFMEMORY;
    }
    if (FAILED(hr)) {
        delete sink;
        sink = nullptr;
    }
    if (phr) *phr = hr;
    return sink;
}

CBasePin* CStreamFileSink::GetPin(int n) {
    return n == 0 ? m_pin : nullptr;
}

IPin* CStreamFileSink::InputPin() {
    return static_cast<IPin*>(m_pin);
}

CStreamFileSinkPin::CStreamFileSinkPin(CStreamFileSink* filter, CCritSec* lock, HRESULT* phr,
                                       HANDLE file)
    : CBasePin("Stream File Sink Pin", filter, lock, phr, L"In", PINDIR_INPUT), m_file(file) {}

CStreamFileSinkPin::~CStreamFileSinkPin() {
    CloseHandle(m_file);
}

STDMETHODIMP CStreamFileSinkPin::NonDelegatingQueryInterface(REFIID riid, void** out) {
    if (!out) return E_POINTER;
    if (riid == IID_IMemInputPin) return GetInterface(static_cast<IMemInputPin*>(this), out);
    if (riid == IID_IStream || riid == IID_ISequentialStream)
        return GetInterface(static_cast<IStream*>(this), out);
    return CBasePin::NonDelegatingQueryInterface(riid, out);
}

HRESULT CStreamFileSinkPin::CheckMediaType(const CMediaType* pmt) {
    if (!pmt) return E_POINTER;
    return *pmt->Type() == MEDIATYPE_Stream ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

STDMETHODIMP CStreamFileSinkPin::EndOfStream() {
    InterlockedIncrement(&m_endOfStreams);
    return S_OK;
}

STDMETHODIMP CStreamFileSinkPin::GetAllocator(IMemAllocator** alloc) {
    if (!alloc) return E_POINTER;
    *alloc = nullptr;
    return VFW_E_NO_ALLOCATOR;
}

STDMETHODIMP CStreamFileSinkPin::NotifyAllocator(IMemAllocator* alloc, BOOL) {
    return alloc ? S_OK : E_POINTER;
}

STDMETHODIMP CStreamFileSinkPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) {
    return E_NOTIMPL;
}

STDMETHODIMP CStreamFileSinkPin::Receive(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    REFERENCE_TIME start = 0, stop = 0;
    HRESULT hr = sample->GetTime(&start, &stop);
    if (FAILED(hr)) return hr;
    BYTE* data = nullptr;
    if (FAILED(hr = sample->GetPointer(&data))) return hr;
    LARGE_INTEGER at;
    at.QuadPart = start;
    if (FAILED(hr = Seek(at, STREAM_SEEK_SET, nullptr))) return hr;
    return Write(data, static_cast<ULONG>(sample->GetActualDataLength()), nullptr);
}

STDMETHODIMP CStreamFileSinkPin::ReceiveMultiple(IMediaSample** samples, long count, long* processed) {
    if (!samples || !processed) return E_POINTER;
    for (*processed = 0; *processed < count; ++*processed) {
        HRESULT hr = Receive(samples[*processed]);
        if (hr != S_OK) return hr;
    }
    return S_OK;
}

STDMETHODIMP CStreamFileSinkPin::ReceiveCanBlock() {
    return S_FALSE;
}

STDMETHODIMP CStreamFileSinkPin::Read(void* data, ULONG size, ULONG* read) {
    CAutoLock lock(&m_fileLock);
    DWORD got = 0;
    if (!ReadFile(m_file, data, size, &got, nullptr)) return HRESULT_FROM_WIN32(GetLastError());
    if (read) *read = got;
    return got == size ? S_OK : S_FALSE;
}

STDMETHODIMP CStreamFileSinkPin::Write(const void* data, ULONG size, ULONG* written) {
    if (!data && size) return STG_E_INVALIDPOINTER;
    CAutoLock lock(&m_fileLock);
    DWORD put = 0;
    if (!WriteFile(m_file, data, size, &put, nullptr)) return HRESULT_FROM_WIN32(GetLastError());
    m_written += put;
    if (written) *written = put;
    return S_OK;
}

STDMETHODIMP CStreamFileSinkPin::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) {
    DWORD method = origin == STREAM_SEEK_CUR ? FILE_CURRENT : origin == STREAM_SEEK_END ? FILE_END : FILE_BEGIN;
    if (origin > STREAM_SEEK_END) return STG_E_INVALIDFUNCTION;
    CAutoLock lock(&m_fileLock);
    LARGE_INTEGER now;
    if (!SetFilePointerEx(m_file, move, &now, method)) return HRESULT_FROM_WIN32(GetLastError());
    if (position) position->QuadPart = static_cast<ULONGLONG>(now.QuadPart);
    return S_OK;
}

STDMETHODIMP CStreamFileSinkPin::SetSize(ULARGE_INTEGER size) {
    CAutoLock lock(&m_fileLock);
    LARGE_INTEGER here = {}, zero = {}, end;
    end.QuadPart = static_cast<LONGLONG>(size.QuadPart);
    if (!SetFilePointerEx(m_file, zero, &here, FILE_CURRENT)) return HRESULT_FROM_WIN32(GetLastError());
    if (!SetFilePointerEx(m_file, end, nullptr, FILE_BEGIN) || !SetEndOfFile(m_file))
        return HRESULT_FROM_WIN32(GetLastError());
    SetFilePointerEx(m_file, here, nullptr, FILE_BEGIN);
    return S_OK;
}

STDMETHODIMP CStreamFileSinkPin::CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) {
    return E_NOTIMPL;
}

STDMETHODIMP CStreamFileSinkPin::Commit(DWORD) {
    CAutoLock lock(&m_fileLock);
    FlushFileBuffers(m_file);
    return S_OK;
}

STDMETHODIMP CStreamFileSinkPin::Revert() {
    return E_NOTIMPL;
}

STDMETHODIMP CStreamFileSinkPin::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) {
    return STG_E_INVALIDFUNCTION;
}

STDMETHODIMP CStreamFileSinkPin::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) {
    return STG_E_INVALIDFUNCTION;
}

STDMETHODIMP CStreamFileSinkPin::Stat(STATSTG* stat, DWORD) {
    if (!stat) return STG_E_INVALIDPOINTER;
    CAutoLock lock(&m_fileLock);
    ZeroMemory(stat, sizeof(*stat));
    stat->type = STGTY_STREAM;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(m_file, &size)) return HRESULT_FROM_WIN32(GetLastError());
    stat->cbSize.QuadPart = static_cast<ULONGLONG>(size.QuadPart);
    return S_OK;
}

STDMETHODIMP CStreamFileSinkPin::Clone(IStream** stream) {
    if (stream) *stream = nullptr;
    return E_NOTIMPL;
}
