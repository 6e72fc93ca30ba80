// Atomic access to the words of a ring header in shared memory. The section is
// plain memory to the compiler, so every word another process changes is read
// and written through these, never as a plain field. Aligned 4- and 8-byte
// accesses are lock-free and address-free in both bitnesses.
#pragma once

#include <cstdint>

template <typename T>
inline T RingLoad(const T* word) {
    return __atomic_load_n(word, __ATOMIC_ACQUIRE);
}
template <typename T>
inline T RingLoadRelaxed(const T* word) {
    return __atomic_load_n(word, __ATOMIC_RELAXED);
}
template <typename T>
inline void RingStore(T* word, T value) {
    __atomic_store_n(word, value, __ATOMIC_RELEASE);
}
template <typename T>
inline void RingStoreRelaxed(T* word, T value) {
    __atomic_store_n(word, value, __ATOMIC_RELAXED);
}
// True when *word held expected and now holds desired; else expected is what it held.
template <typename T>
inline bool RingCompareExchange(T* word, T* expected, T desired) {
    return __atomic_compare_exchange_n(word, expected, desired, false, __ATOMIC_ACQ_REL,
                                       __ATOMIC_ACQUIRE);
}
// The writer's fence between marking a slot odd and writing into it, and the
// reader's between copying a slot and reading its sequence again.
inline void RingReleaseFence() {
    __atomic_thread_fence(__ATOMIC_RELEASE);
}
inline void RingAcquireFence() {
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
}
// Before a frame is published: pixels written with streaming (non-temporal)
// stores, as the grabber writes whole frames, are ordered by no release store.
__attribute__((target("sse"))) inline void RingStoreFence() {
    __builtin_ia32_sfence();
}

// The next odd and the next even value of a sequence word, each different from
// the one before it, whatever parity a dead writer left behind.
inline uint32_t NextOdd(uint32_t sequence) {
    return (sequence & 1u) ? sequence + 2u : sequence + 1u;
}
inline uint32_t NextEven(uint32_t sequence) {
    return (sequence & 1u) ? sequence + 1u : sequence + 2u;
}
