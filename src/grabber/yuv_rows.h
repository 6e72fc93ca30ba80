// Row kernels behind the YUV conversion, one set per instruction set. They trust
// their arguments (even widths, buffers that hold them): only yuv_convert.cpp,
// which checks every band first, calls them.
#pragma once

#include <windows.h>

#include <cstddef>

// 32-bit callers (hosts built with MSVC, Windows-created threads) may keep the stack
// only 4-byte aligned; the SIMD kernels realign it on entry there.
#if defined(__i386__)
#define QV_SIMD_ENTRY __attribute__((force_align_arg_pointer))
#else
#define QV_SIMD_ENTRY
#endif

struct YuvRowKernels {
    // One source row into one YUY2 row.
    void (*yuy2)(const BYTE* src, BYTE* dst, size_t width);
    // Two source rows into two luma rows and one row of U and of V.
    void (*i420)(const BYTE* top, const BYTE* bottom, BYTE* yTop, BYTE* yBottom, BYTE* u, BYTE* v,
                 size_t width);
    // Two source rows into two luma rows and one interleaved UV row.
    void (*nv12)(const BYTE* top, const BYTE* bottom, BYTE* yTop, BYTE* yBottom, BYTE* uv,
                 size_t width);
};

extern const YuvRowKernels kYuvRowsScalar;
// Only on a CPU with the instruction set named.
extern const YuvRowKernels kYuvRowsSsse3;
extern const YuvRowKernels kYuvRowsAvx2;

// The reference kernels, which the SIMD ones also use for their tails.
void Yuy2RowScalar(const BYTE* src, BYTE* dst, size_t width);
void I420RowsScalar(const BYTE* top, const BYTE* bottom, BYTE* yTop, BYTE* yBottom, BYTE* u,
                    BYTE* v, size_t width);
void Nv12RowsScalar(const BYTE* top, const BYTE* bottom, BYTE* yTop, BYTE* yBottom, BYTE* uv,
                    size_t width);
