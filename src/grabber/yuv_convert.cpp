// Checks a band against its source buffer and destination image, then hands its
// rows to the kernels of the chosen level. Every size is checked in 64 bits before
// a row is touched, so a bad band is refused whole and nothing is written.
#include "grabber/yuv_convert.h"

#include "grabber/yuv_rows.h"

namespace {

// Turns rows of 32-bit pixels into one of three YUV layouts. YuvPlaneLayout is the one source of
// offsets, strides and sizes. The four-argument ConvertBgrxToYuv makes the checks and then runs
// Convert420, which takes rows in pairs, or ConvertYuy2, which takes them singly; the other
// conversion entry points only fill in a level or a first row and end there. The row helpers check
// nothing themselves, so they may be reached only after those checks.
constexpr DWORD FourCC(char a, char b, char c, char d) {
    return DWORD(BYTE(a)) | DWORD(BYTE(b)) << 8 | DWORD(BYTE(c)) << 16 | DWORD(BYTE(d)) << 24;
}

bool Is420(YuvFormat format) {
    return format == YuvFormat::I420 || format == YuvFormat::Nv12;
}

bool ValidFormat(YuvFormat format) {
    return format == YuvFormat::Yuy2 || format == YuvFormat::I420 || format == YuvFormat::Nv12;
}

bool ValidSize(YuvFormat format, LONG width, LONG height) {
    if (!ValidFormat(format) || width < 1 || height < 1 || width > kMaxYuvDimension ||
        height > kMaxYuvDimension)
        return false;
    // Two pixels side by side share their chroma in every format, and in 4:2:0 two rows do as
    // well: 6 x 3 is a valid YUY2 size but not an I420 one.
    return width % 2 == 0 && (!Is420(format) || height % 2 == 0);
}

// Null for a value outside the enum, which CpuRunsYuvKernelLevel relies on to refuse it.
const YuvRowKernels* KernelsFor(YuvKernelLevel level) {
    switch (level) {
        case YuvKernelLevel::Scalar: return &kYuvRowsScalar;
        case YuvKernelLevel::Ssse3: return &kYuvRowsSsse3;
        case YuvKernelLevel::Avx2: return &kYuvRowsAvx2;
    }
    return nullptr;
}

YuvKernelLevel DetectLevel() {
    __builtin_cpu_init();
    // libgcc reports AVX2 only when the OS saves the YMM registers too.
    if (__builtin_cpu_supports("avx2")) return YuvKernelLevel::Avx2;
    if (__builtin_cpu_supports("ssse3")) return YuvKernelLevel::Ssse3;
    return YuvKernelLevel::Scalar;
}

HRESULT CheckSource(const BgrxRows& source) {
    if (source.width < 1 || source.rows < 1) return E_INVALIDARG;
    const uint64_t rowBytes = uint64_t(source.width) * 4;
    if (source.stride < rowBytes) return E_NOT_SUFFICIENT_BUFFER;
    // Must come before the subtraction below, which would wrap round on a buffer shorter than one
    // row.
    if (source.bytes < rowBytes) return E_NOT_SUFFICIENT_BUFFER;
    // The last row needs only its pixels, not a whole stride.
    const uint64_t gaps = uint64_t(source.rows - 1);
    // Divides instead of multiplying, so a huge stride cannot overflow. With width 4, 3 rows and
    // stride 20 the need is 2 x 20 + 16 = 56 bytes: 56 gives 40 / 2 = 20 and passes, 55 gives 39 /
    // 2 = 19 and is refused.
    if (gaps != 0 && (source.bytes - rowBytes) / gaps < source.stride)
        return E_NOT_SUFFICIENT_BUFFER;
    return S_OK;
}

const BYTE* SourceRow(const BgrxRows& source, LONG i) {
    // Of 4 bottom-up rows, the top one (i = 0) is stored last, at row 3.
    const LONG stored = source.bottomUp ? source.rows - 1 - i : i;
    return source.bits + size_t(stored) * source.stride;
}

void ConvertYuy2(const BgrxRows& source, const YuvImage& image, LONG firstRow,
                 const YuvRowKernels& k) {
    const size_t stride = size_t(image.width) * 2;
    for (LONG i = 0; i < source.rows; ++i)
        k.yuy2(SourceRow(source, i), image.bits + size_t(firstRow + i) * stride,
               size_t(image.width));
}

void Convert420(const BgrxRows& source, const YuvImage& image, LONG firstRow,
                const YuvLayout& layout, const YuvRowKernels& k) {
    BYTE* const y = image.bits + layout.offset[0];
    // Row i + 1 exists because the caller has refused an odd row count.
    for (LONG i = 0; i < source.rows; i += 2) {
        const size_t row = size_t(firstRow + i);
        BYTE* const yTop = y + row * layout.stride[0];
        // One chroma row serves two luma rows: with firstRow 16 and i = 2, luma goes to rows 18
        // and 19 and chroma to row 9.
        BYTE* const chroma1 = image.bits + layout.offset[1] + row / 2 * layout.stride[1];
        if (image.format == YuvFormat::I420) {
            BYTE* const chroma2 = image.bits + layout.offset[2] + row / 2 * layout.stride[2];
            k.i420(SourceRow(source, i), SourceRow(source, i + 1), yTop, yTop + layout.stride[0],
                   chroma1, chroma2, size_t(image.width));
        } else {
            k.nv12(SourceRow(source, i), SourceRow(source, i + 1), yTop, yTop + layout.stride[0],
                   chroma1, size_t(image.width));
        }
    }
}

}  // namespace

YuvKernelLevel BestYuvKernelLevel() {
    static const YuvKernelLevel level = DetectLevel();
    return level;
}

bool CpuRunsYuvKernelLevel(YuvKernelLevel level) {
    // The comparison needs the enum to run from the least to the most demanding level, so a new
    // level must be added in that order.
    return KernelsFor(level) != nullptr && int(level) <= int(BestYuvKernelLevel());
}

const char* YuvKernelLevelName(YuvKernelLevel level) {
    switch (level) {
        case YuvKernelLevel::Scalar: return "scalar";
        case YuvKernelLevel::Ssse3: return "ssse3";
        case YuvKernelLevel::Avx2: return "avx2";
    }
    return "unknown";
}

HRESULT YuvPlaneLayout(YuvFormat format, LONG width, LONG height, YuvLayout* layout) {
    if (layout == nullptr) return E_POINTER;
    if (!ValidSize(format, width, height)) return E_INVALIDARG;
    const size_t w = size_t(width), h = size_t(height);
    // Built aside, so *layout is left untouched when the size is refused.
    YuvLayout result = {};
    switch (format) {
        case YuvFormat::Yuy2: result = {1, {0, 0, 0}, {w * 2, 0, 0}, w * 2 * h}; break;
        case YuvFormat::I420:
            // For 4 x 2: Y at 0, U at 8, V at 8 + 2 x 1 = 10, 12 bytes in all.
            result = {3, {0, w * h, w * h + w / 2 * (h / 2)}, {w, w / 2, w / 2}, w * h * 3 / 2};
            break;
        case YuvFormat::Nv12: result = {2, {0, w * h, 0}, {w, w, 0}, w * h * 3 / 2}; break;
    }
    *layout = result;
    return S_OK;
}

HRESULT YuvImageSize(YuvFormat format, LONG width, LONG height, DWORD* size) {
    if (size == nullptr) return E_POINTER;
    YuvLayout layout;
    const HRESULT hr = YuvPlaneLayout(format, width, height, &layout);
    if (FAILED(hr)) return hr;
    *size = DWORD(layout.imageSize);
    return S_OK;
}

// The first letter lands in the lowest byte, so YUY2 gives 0x32595559.
DWORD YuvFourCC(YuvFormat format) {
    switch (format) {
        case YuvFormat::Yuy2: return FourCC('Y', 'U', 'Y', '2');
        case YuvFormat::I420: return FourCC('I', '4', '2', '0');
        case YuvFormat::Nv12: return FourCC('N', 'V', '1', '2');
    }
    return 0;
}

WORD YuvBitCount(YuvFormat format) {
    // In 4:2:0 four pixels take 4 luma and 2 chroma bytes, 48 bits or 12 each; in YUY2 two pixels
    // take 4 bytes, 16 bits each.
    return format == YuvFormat::Yuy2 ? 16 : 12;
}

HRESULT ConvertBgrxToYuv(const BgrxRows& source, const YuvImage& image, LONG firstRow,
                         YuvKernelLevel level) {
    if (source.bits == nullptr || image.bits == nullptr) return E_POINTER;
    YuvLayout layout;
    HRESULT hr = YuvPlaneLayout(image.format, image.width, image.height, &layout);
    if (FAILED(hr)) return hr;
    // The rows are compared with what is left below firstRow, so no sum of the two can overflow.
    if (source.width != image.width || firstRow < 0 || source.rows < 1 ||
        source.rows > image.height - firstRow)
        return E_INVALIDARG;
    // A band starting or ending inside a pair of rows would split a 2x2 block, whose chroma needs
    // both rows at once.
    if (Is420(image.format) && (firstRow % 2 != 0 || source.rows % 2 != 0)) return E_INVALIDARG;
    hr = CheckSource(source);
    if (FAILED(hr)) return hr;
    if (image.bytes < layout.imageSize) return E_NOT_SUFFICIENT_BUFFER;
    // Also guards the dereference below, as it is false when KernelsFor has no set for the level.
    if (!CpuRunsYuvKernelLevel(level)) return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);

    const YuvRowKernels& kernels = *KernelsFor(level);
    if (Is420(image.format))
        Convert420(source, image, firstRow, layout, kernels);
    else
        ConvertYuy2(source, image, firstRow, kernels);
    return S_OK;
}

HRESULT ConvertBgrxToYuv(const BgrxRows& source, const YuvImage& image, LONG firstRow) {
    return ConvertBgrxToYuv(source, image, firstRow, BestYuvKernelLevel());
}

HRESULT ConvertBgrxFrameToYuv(const BgrxRows& source, const YuvImage& image, YuvKernelLevel level) {
    // Tested before the pointers, so a wrong row count gives E_INVALIDARG even when bits is null.
    if (source.rows != image.height) return E_INVALIDARG;
    return ConvertBgrxToYuv(source, image, 0, level);
}

HRESULT ConvertBgrxFrameToYuv(const BgrxRows& source, const YuvImage& image) {
    return ConvertBgrxFrameToYuv(source, image, BestYuvKernelLevel());
}
