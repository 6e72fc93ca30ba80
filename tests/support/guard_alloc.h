// Memory that faults at the first byte past its end: blocks placed against an
// inaccessible page, and a DirectShow allocator whose sample buffers sit that way.
// A read or write beyond a buffer crashes the test at the offending instruction
// instead of passing silently.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "common/com_object.h"

// size bytes that end exactly where a PAGE_NOACCESS page begins. The bytes in front
// of the block, up to its first page boundary, hold a known pattern, so a write just
// before the block shows in HeadIntact(). A block of 0 bytes points at the
// inaccessible page itself: dereferencing it faults.
class GuardedBlock {
public:
    explicit GuardedBlock(size_t size);
    ~GuardedBlock();
    GuardedBlock(const GuardedBlock&) = delete;
    GuardedBlock& operator=(const GuardedBlock&) = delete;

    bool ok() const { return m_base != nullptr; }
    BYTE* data() const { return m_data; }
    size_t size() const { return m_size; }
    bool HeadIntact() const;

private:
    BYTE* m_base = nullptr;
    size_t m_reserved = 0;
    BYTE* m_data = nullptr;
    size_t m_size = 0;
};

// An address in a reserved page that is never made accessible, for pointers that
// must never be followed (a format pointer beside a format size of 0).
const void* DanglingAddress();

// True when address lies in memory that cannot be read.
bool IsInaccessible(const void* address);

class GuardSample;

// IMemAllocator whose every buffer is a GuardedBlock of exactly the granted size
// (prefix included). Grants what is asked (at least one buffer). Counts what it saw,
// so a test can tell what size a pin asked for and whether a sample's head was hit.
// Made with MakeComObject.
class GuardAllocator final : public ComObject<IMemAllocator> {
public:
    GuardAllocator();

    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request,
                               ALLOCATOR_PROPERTIES* actual) override;
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* props) override;
    STDMETHODIMP Commit() override;
    STDMETHODIMP Decommit() override;
    STDMETHODIMP GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                           DWORD flags) override;
    STDMETHODIMP ReleaseBuffer(IMediaSample* sample) override;

    // Observations, safe from any thread.
    ALLOCATOR_PROPERTIES LastRequest() const;
    long SetPropertiesCalls() const { return m_setProperties.load(); }
    long BuffersHandedOut() const { return m_handedOut.load(); }
    // Samples that came back with the pattern in front of their buffer damaged.
    long DamagedHeads() const { return m_damagedHeads.load(); }
    long Outstanding() const;  // samples not yet returned
    bool BuffersAllocated() const;

private:
    friend class GuardSample;
    ~GuardAllocator() override;
    void Return(GuardSample* sample);
    void FreeBuffersLocked();  // only when every sample is home

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    ALLOCATOR_PROPERTIES m_props = {};
    ALLOCATOR_PROPERTIES m_lastRequest = {};
    bool m_committed = false;
    std::vector<std::unique_ptr<GuardSample>> m_samples;
    std::vector<GuardSample*> m_free;
    std::atomic<long> m_setProperties{0};
    std::atomic<long> m_handedOut{0};
    std::atomic<long> m_damagedHeads{0};
};
