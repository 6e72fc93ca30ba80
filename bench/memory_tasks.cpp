// Floors and conversion references.
#include "memory_tasks.h"

#include <tmmintrin.h>

#include <cstring>

// Pure memory work on buffers sized by the caller: a copy, a clear, and a conversion that drops
// the fourth byte of each 32-bit pixel. The constructors allocate and fill the buffers, so Frame()
// touches only memory that has been written before. The scalar loop is the reference for the
// conversion: the SSSE3 kernel hands it the leftover pixels, and Verify() compares the two
// outputs. Frame() does no CPU check, so Verify() or CpuHasSsse3() has to be asked before the
// SSSE3 kernel is used.
void Convert32To24Naive(const uint8_t* src, uint8_t* dst, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
        src += 4;
        dst += 3;
    }
}

// 16 source pixels become 48 bytes per loop: four shuffles drop every fourth byte
// and three stores of 16 bytes each carry the packed result.
__attribute__((target("ssse3"))) void Convert32To24Ssse3(const uint8_t* src, uint8_t* dst,
                                                         size_t pixels) {
    // An index of -1 makes the shuffle write a zero byte. The ORs below rely on those four zero
    // top bytes.
    const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    size_t i = 0;
    for (; i + 16 <= pixels; i += 16) {
        __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)), pack);
        __m128i b =
            _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16)), pack);
        __m128i c =
            _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 32)), pack);
        __m128i d =
            _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 48)), pack);
        // a holds 12 bytes; fill its top 4 from b, and so on.
        __m128i out0 = _mm_or_si128(a, _mm_slli_si128(b, 12));
        // Takes the last 8 packed bytes of b and the first 8 of c; out2 then takes the last 4 of c
        // and all 12 of d.
        __m128i out1 = _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8));
        __m128i out2 = _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(d, 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), out0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), out1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 32), out2);
        src += 64;
        dst += 48;
    }
    // At most 15 pixels are left, and both pointers already stand at them: of 35 pixels the loop
    // converts 32 and 3 go here.
    Convert32To24Naive(src, dst, pixels - i);
}

bool CpuHasSsse3() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3");
}

MemcpyTask::MemcpyTask(size_t bytes) : m_source(bytes), m_dest(bytes) {
    // 131 is odd, so any 256 consecutive bytes all differ.
    for (size_t i = 0; i < bytes; ++i) m_source[i] = static_cast<uint8_t>(i * 131u);
    memset(m_dest.data(), 0, bytes);
}

void MemcpyTask::Frame() {
    memcpy(m_dest.data(), m_source.data(), m_source.size());
}

ZeroTask::ZeroTask(size_t bytes) : m_dest(bytes, 0xCD) {}

void ZeroTask::Frame() {
    memset(m_dest.data(), 0, m_dest.size());
}

Convert32To24Task::Convert32To24Task(size_t pixels, ConvertKernel kernel)
    : m_pixels(pixels), m_kernel(kernel), m_source(pixels * 4), m_dest(pixels * 3) {
    for (size_t i = 0; i < m_source.size(); ++i)
        m_source[i] = static_cast<uint8_t>(i * 131u + (i >> 12));
    memset(m_dest.data(), 0, m_dest.size());
}

void Convert32To24Task::Frame() {
    if (m_kernel == ConvertKernel::Ssse3) {
        Convert32To24Ssse3(m_source.data(), m_dest.data(), m_pixels);
    } else {
        Convert32To24Naive(m_source.data(), m_dest.data(), m_pixels);
    }
}

bool Convert32To24Task::Verify() const {
    // Must come before the kernel call below, since an unsupported instruction would end the
    // process.
    if (m_kernel == ConvertKernel::Ssse3 && !CpuHasSsse3()) return false;
    std::vector<uint8_t> expected(m_pixels * 3), got(m_pixels * 3);
    Convert32To24Naive(m_source.data(), expected.data(), m_pixels);
    if (m_kernel == ConvertKernel::Ssse3) {
        Convert32To24Ssse3(m_source.data(), got.data(), m_pixels);
    } else {
        // The naive kernel is its own reference, so it passes.
        got = expected;
    }
    return got == expected;
}
