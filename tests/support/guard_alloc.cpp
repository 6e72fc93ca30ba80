#include "guard_alloc.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {
constexpr BYTE kHeadPattern = 0xA5;

size_t PageSize() {
    static const size_t size = [] {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        return static_cast<size_t>(info.dwPageSize);
    }();
    return size;
}
}  // namespace

GuardedBlock::GuardedBlock(size_t size) : m_size(size) {
    const size_t page = PageSize();
    const size_t dataPages = (size + page - 1) / page;
    m_reserved = (dataPages + 1) * page;
    m_base = static_cast<BYTE*>(VirtualAlloc(nullptr, m_reserved, MEM_RESERVE, PAGE_NOACCESS));
    if (!m_base) return;
    if (dataPages > 0 && !VirtualAlloc(m_base, dataPages * page, MEM_COMMIT, PAGE_READWRITE)) {
        VirtualFree(m_base, 0, MEM_RELEASE);
        m_base = nullptr;
        return;
    }
    m_data = m_base + dataPages * page - size;
    std::memset(m_base, kHeadPattern, static_cast<size_t>(m_data - m_base));
}

GuardedBlock::~GuardedBlock() {
    if (m_base) VirtualFree(m_base, 0, MEM_RELEASE);
}

bool GuardedBlock::HeadIntact() const {
    if (!m_base) return true;
    for (const BYTE* p = m_base; p < m_data; ++p) {
        if (*p != kHeadPattern) return false;
    }
    return true;
}

const void* DanglingAddress() {
    static const BYTE* page =
        static_cast<BYTE*>(VirtualAlloc(nullptr, PageSize(), MEM_RESERVE, PAGE_NOACCESS));
    // Inside the page, at an address a real allocation could have had.
    return page ? page + 0x340 : reinterpret_cast<const void*>(0x10);
}

bool IsInaccessible(const void* address) {
    MEMORY_BASIC_INFORMATION info = {};
    if (!VirtualQuery(address, &info, sizeof(info))) return true;
    if (info.State != MEM_COMMIT) return true;
    return (info.Protect & (PAGE_NOACCESS | PAGE_GUARD)) != 0;
}

// One buffer of a GuardAllocator. While handed out it holds a reference on its
// allocator; its last Release sends it home. The allocator owns it, so it counts
// the references of one loan itself instead of ComObject's delete-on-last-Release.
class GuardSample final : public ComObject<IMediaSample> {
public:
    GuardSample(GuardAllocator* allocator, long prefix, long size)
        : m_allocator(allocator),
          m_block(static_cast<size_t>(prefix) + static_cast<size_t>(size)),
          m_prefix(prefix),
          m_size(size) {}

    bool ok() const { return m_block.ok(); }
    bool HeadIntact() const { return m_block.HeadIntact(); }

    void Reset() {
        m_ref = 0;
        m_timeFlags = 0;
        m_start = m_stop = 0;
        m_mediaStart = m_mediaStop = 0;
        m_hasMediaTime = false;
        m_sync = m_preroll = m_discontinuity = false;
        m_actual = m_size;
        m_type.reset();
    }
    void HandOut() {
        Reset();
        m_ref = 1;
        m_allocator->AddRef();
    }

    ~GuardSample() override = default;

    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_ref); }
    STDMETHODIMP_(ULONG) Release() override {
        const LONG left = --m_ref;
        if (left == 0) {
            // Return may free this object once the allocator lets go of it.
            GuardAllocator* allocator = m_allocator;
            allocator->Return(this);
            allocator->Release();
        }
        return static_cast<ULONG>(left < 0 ? 0 : left);
    }

    STDMETHODIMP GetPointer(BYTE** buffer) override {
        if (!buffer) return E_POINTER;
        *buffer = m_block.data() + m_prefix;
        return S_OK;
    }
    STDMETHODIMP_(long) GetSize() override { return m_size; }
    STDMETHODIMP GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override {
        if (!start || !stop) return E_POINTER;
        if (!(m_timeFlags & 1)) return VFW_E_SAMPLE_TIME_NOT_SET;
        *start = m_start;
        if (!(m_timeFlags & 2)) {
            *stop = m_start + 1;
            return VFW_S_NO_STOP_TIME;
        }
        *stop = m_stop;
        return S_OK;
    }
    STDMETHODIMP SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override {
        m_timeFlags = 0;
        if (start) {
            m_start = *start;
            m_timeFlags |= 1;
            if (stop) {
                m_stop = *stop;
                m_timeFlags |= 2;
            }
        }
        return S_OK;
    }
    STDMETHODIMP IsSyncPoint() override { return m_sync ? S_OK : S_FALSE; }
    STDMETHODIMP SetSyncPoint(BOOL on) override {
        m_sync = on != FALSE;
        return S_OK;
    }
    STDMETHODIMP IsPreroll() override { return m_preroll ? S_OK : S_FALSE; }
    STDMETHODIMP SetPreroll(BOOL on) override {
        m_preroll = on != FALSE;
        return S_OK;
    }
    STDMETHODIMP_(long) GetActualDataLength() override { return m_actual; }
    STDMETHODIMP SetActualDataLength(long length) override {
        if (length < 0 || length > m_size) return VFW_E_BUFFER_OVERFLOW;
        m_actual = length;
        return S_OK;
    }
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** type) override {
        if (!type) return E_POINTER;
        *type = nullptr;
        if (!m_type) return S_FALSE;
        *type = CreateCopy(*m_type);
        return *type ? S_OK : E_OUTOFMEMORY;
    }
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* type) override {
        if (!type) {
            m_type.reset();
            return S_OK;
        }
        m_type = std::make_unique<OwnedType>(*type);
        return S_OK;
    }
    STDMETHODIMP IsDiscontinuity() override { return m_discontinuity ? S_OK : S_FALSE; }
    STDMETHODIMP SetDiscontinuity(BOOL on) override {
        m_discontinuity = on != FALSE;
        return S_OK;
    }
    STDMETHODIMP GetMediaTime(LONGLONG* start, LONGLONG* stop) override {
        if (!start || !stop) return E_POINTER;
        if (!m_hasMediaTime) return VFW_E_MEDIA_TIME_NOT_SET;
        *start = m_mediaStart;
        *stop = m_mediaStop;
        return S_OK;
    }
    STDMETHODIMP SetMediaTime(LONGLONG* start, LONGLONG* stop) override {
        m_hasMediaTime = start && stop;
        if (m_hasMediaTime) {
            m_mediaStart = *start;
            m_mediaStop = *stop;
        }
        return S_OK;
    }

private:
    // A media type attached to the sample: header plus its own copy of the block.
    struct OwnedType {
        explicit OwnedType(const AM_MEDIA_TYPE& type)
            : header(type), format(type.pbFormat ? type.cbFormat : 0) {
            if (type.pbFormat && type.cbFormat)
                std::memcpy(format.data(), type.pbFormat, type.cbFormat);
            header.pbFormat = nullptr;
            header.cbFormat = static_cast<ULONG>(format.size());
            header.pUnk = nullptr;
        }
        AM_MEDIA_TYPE header;
        std::vector<BYTE> format;
    };
    static AM_MEDIA_TYPE* CreateCopy(const OwnedType& type) {
        auto* copy = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
        if (!copy) return nullptr;
        *copy = type.header;
        copy->pbFormat = nullptr;
        copy->cbFormat = 0;
        if (!type.format.empty()) {
            copy->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(type.format.size()));
            if (!copy->pbFormat) {
                CoTaskMemFree(copy);
                return nullptr;
            }
            std::memcpy(copy->pbFormat, type.format.data(), type.format.size());
            copy->cbFormat = static_cast<ULONG>(type.format.size());
        }
        return copy;
    }

    GuardAllocator* m_allocator;  // the owner; referenced while handed out
    GuardedBlock m_block;
    long m_prefix;
    long m_size;
    std::atomic<LONG> m_ref{0};
    int m_timeFlags = 0;
    REFERENCE_TIME m_start = 0, m_stop = 0;
    LONGLONG m_mediaStart = 0, m_mediaStop = 0;
    bool m_hasMediaTime = false;
    bool m_sync = false, m_preroll = false, m_discontinuity = false;
    long m_actual = 0;
    std::unique_ptr<OwnedType> m_type;
};

GuardAllocator::GuardAllocator() = default;
GuardAllocator::~GuardAllocator() = default;

STDMETHODIMP GuardAllocator::SetProperties(ALLOCATOR_PROPERTIES* request,
                                           ALLOCATOR_PROPERTIES* actual) {
    if (!request || !actual) return E_POINTER;
    ++m_setProperties;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lastRequest = *request;
    if (m_committed) return VFW_E_ALREADY_COMMITTED;
    if (m_samples.size() != m_free.size()) return VFW_E_BUFFERS_OUTSTANDING;
    if (request->cbBuffer < 0 || request->cbPrefix < 0 || request->cBuffers < 0)
        return E_INVALIDARG;
    // Buffers are page-granular; keep a request that cannot be met from reserving gigabytes.
    if (static_cast<int64_t>(request->cbBuffer) + request->cbPrefix > (int64_t{1} << 30))
        return E_OUTOFMEMORY;
    m_props = *request;
    m_props.cBuffers = std::max(1L, request->cBuffers);
    m_props.cbAlign = 1;
    *actual = m_props;
    return S_OK;
}

STDMETHODIMP GuardAllocator::GetProperties(ALLOCATOR_PROPERTIES* props) {
    if (!props) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_mutex);
    *props = m_props;
    return S_OK;
}

STDMETHODIMP GuardAllocator::Commit() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_committed) return S_OK;
    if (m_props.cBuffers <= 0) return VFW_E_SIZENOTSET;
    if (m_samples.empty()) {
        for (long i = 0; i < m_props.cBuffers; ++i) {
            auto sample = std::make_unique<GuardSample>(this, m_props.cbPrefix, m_props.cbBuffer);
            if (!sample->ok()) {
                FreeBuffersLocked();
                return E_OUTOFMEMORY;
            }
            m_free.push_back(sample.get());
            m_samples.push_back(std::move(sample));
        }
    }
    m_committed = true;
    return S_OK;
}

STDMETHODIMP GuardAllocator::Decommit() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_committed = false;
    if (m_free.size() == m_samples.size()) FreeBuffersLocked();
    m_changed.notify_all();
    return S_OK;
}

STDMETHODIMP GuardAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME*, REFERENCE_TIME*,
                                       DWORD flags) {
    if (!sample) return E_POINTER;
    *sample = nullptr;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (!m_committed) return VFW_E_NOT_COMMITTED;
        if (!m_free.empty()) break;
        if (flags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
        m_changed.wait(lock);
    }
    GuardSample* got = m_free.back();
    m_free.pop_back();
    got->HandOut();
    ++m_handedOut;
    *sample = got;
    return S_OK;
}

STDMETHODIMP GuardAllocator::ReleaseBuffer(IMediaSample*) {
    // Samples come home through their own Release.
    return S_OK;
}

void GuardAllocator::Return(GuardSample* sample) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!sample->HeadIntact()) ++m_damagedHeads;
    m_free.push_back(sample);
    if (!m_committed && m_free.size() == m_samples.size()) FreeBuffersLocked();
    m_changed.notify_all();
}

void GuardAllocator::FreeBuffersLocked() {
    m_free.clear();
    m_samples.clear();
}

ALLOCATOR_PROPERTIES GuardAllocator::LastRequest() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastRequest;
}

long GuardAllocator::Outstanding() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<long>(m_samples.size() - m_free.size());
}

bool GuardAllocator::BuffersAllocated() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_samples.empty();
}
