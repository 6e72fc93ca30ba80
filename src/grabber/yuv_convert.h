// Conversion of 32-bit B, G, R, X rows into YUY2, I420 and NV12 (BT.601, limited
// range), band by band, so the read route converts each strip while it still sits
// in cache. Never writes outside the destination image it is given.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

enum class YuvFormat { Yuy2, I420, Nv12 };

// The kernels by instruction set. Every level writes the same bytes as Scalar.
enum class YuvKernelLevel { Scalar, Ssse3, Avx2 };

// The best level this CPU runs, detected once.
YuvKernelLevel BestYuvKernelLevel();
bool CpuRunsYuvKernelLevel(YuvKernelLevel level);
const char* YuvKernelLevelName(YuvKernelLevel level);

// Widths and heights above this are refused, so every size fits a DWORD.
constexpr LONG kMaxYuvDimension = 16384;

// BT.601 limited range in Q15: Y = 16 + 219/255 (Kr R + Kg G + Kb B), Cb and Cr
// = 128 + 224/255 (B - Y') / (2 (1 - Kb)) and (R - Y') / (2 (1 - Kr)). Each chroma
// row sums to zero so greys keep chroma at exactly 128.
constexpr int kYuvShift = 15;
constexpr int kYR = 8414, kYG = 16519, kYB = 3208;
constexpr int kUR = -4857, kUG = -9535, kUB = 14392;
constexpr int kVR = 14392, kVG = -12052, kVB = -2340;

// Rounding, exact in every kernel: Y = (kYR R + kYG G + kYB B + (16 << 15) + (1 << 14))
// >> 15 per pixel. Chroma is taken from the sums over the n = 2 (YUY2, a horizontal
// pair) or 4 (I420 and NV12, a 2x2 block) pixels it covers, s = log2 n:
// C = (kCR sumR + kCG sumG + kCB sumB + (128 << (15 + s)) + (1 << (14 + s))) >> (15 + s).
// No intermediate value is rounded, and every result lies inside 16..240.

// Where the planes of a top-down image lie. Planes not used by a format have zero
// stride and size; I420 is Y, U, V; NV12 is Y, interleaved UV; YUY2 is one plane.
struct YuvLayout {
    int planeCount;
    size_t offset[3];
    size_t stride[3];
    size_t imageSize;
};

// biSizeImage: YUY2 width x 2 x height; I420 and NV12 width x height x 3 / 2.
// E_INVALIDARG for an odd width, an odd I420/NV12 height, or a size outside
// 1..kMaxYuvDimension; E_POINTER for a null result.
HRESULT YuvImageSize(YuvFormat format, LONG width, LONG height, DWORD* size);
HRESULT YuvPlaneLayout(YuvFormat format, LONG width, LONG height, YuvLayout* layout);
DWORD YuvFourCC(YuvFormat format);
WORD YuvBitCount(YuvFormat format);

// A band of source rows, listed top to bottom: band row i is at bits + i x stride,
// or at bits + (rows - 1 - i) x stride when bottomUp (a bottom-up DIB's band).
// bytes is the size of the buffer behind bits, which is never read past.
struct BgrxRows {
    const BYTE* bits;
    size_t bytes;
    size_t stride;
    LONG width;
    LONG rows;
    bool bottomUp;
};

// The whole destination image, top-down, laid out as YuvPlaneLayout says.
struct YuvImage {
    BYTE* bits;
    size_t bytes;
    YuvFormat format;
    LONG width;
    LONG height;
};

// Converts source's rows into image rows firstRow .. firstRow + source.rows - 1.
// For I420 and NV12 firstRow and source.rows must be even. Errors: E_POINTER for
// null bits, E_INVALIDARG for sizes or rows outside the image, widths that differ,
// or an odd width, row or count; E_NOT_SUFFICIENT_BUFFER for a stride shorter than
// a row or a buffer shorter than its rows or image; HRESULT_FROM_WIN32(
// ERROR_NOT_SUPPORTED) for a level this CPU does not run. Nothing is written on error.
HRESULT ConvertBgrxToYuv(const BgrxRows& source, const YuvImage& image, LONG firstRow,
                         YuvKernelLevel level);
HRESULT ConvertBgrxToYuv(const BgrxRows& source, const YuvImage& image, LONG firstRow);

// The whole frame at once: source.rows must equal image.height.
HRESULT ConvertBgrxFrameToYuv(const BgrxRows& source, const YuvImage& image, YuvKernelLevel level);
HRESULT ConvertBgrxFrameToYuv(const BgrxRows& source, const YuvImage& image);
