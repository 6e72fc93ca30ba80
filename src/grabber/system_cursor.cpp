// SystemCursor: CopyImage of the cursor shown from its resource
// at the size, GetIconInfo for the hot spot at that size. A frame is drawn on
// through a small DIB holding the pixels under the cursor, so the blend is
// GDI's own.
#include "grabber/system_cursor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "common/unique_resource.h"

namespace {

using MetricsForDpiFn = int(WINAPI*)(int, UINT);

MetricsForDpiFn ResolveMetricsForDpi() {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (!user32) return nullptr;
    return reinterpret_cast<MetricsForDpiFn>(
        reinterpret_cast<void*>(GetProcAddress(user32, "GetSystemMetricsForDpi")));
}

// Sides past these are no cursor's: a wild answer must not size a large DIB.
constexpr LONG kLargestCursor = 512;

// The copy at the size: from its resource where it has one (the image drawn
// for that size), else the system's stretch of the one it has.
HCURSOR CopyAtSize(HCURSOR cursor, LONG size) {
    HANDLE copy = CopyImage(cursor, IMAGE_CURSOR, size, size, LR_COPYFROMRESOURCE);
    if (!copy) copy = CopyImage(cursor, IMAGE_CURSOR, size, size, 0);
    return static_cast<HCURSOR>(copy);
}

}  // namespace

LONG SystemCursorSize(UINT dpi) {
    static const MetricsForDpiFn forDpi = ResolveMetricsForDpi();
    LONG size = forDpi ? forDpi(SM_CXCURSOR, dpi) : 0;
    if (size <= 0)
        size = static_cast<LONG>(std::lround(GetSystemMetrics(SM_CXCURSOR) * (dpi / 96.0)));
    return std::clamp<LONG>(size, 1, kLargestCursor);
}

void SystemCursor::Reset() {
    if (m_image) DestroyCursor(m_image);
    m_image = nullptr;
    m_from = nullptr;
    m_size = 0;
    m_hotSpot = {};
}

bool SystemCursor::Prepare(HCURSOR shown, UINT dpi) {
    // Where no cursor is shown (or none is known: Wine names none) the arrow is
    // drawn, as at 100 %.
    if (!shown) shown = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    if (!shown) return false;
    const LONG size = SystemCursorSize(dpi);
    if (m_image && shown == m_from && size == m_size) return true;
    Reset();
    const HCURSOR image = CopyAtSize(shown, size);
    if (!image) return false;
    ICONINFO icon = {};
    if (!GetIconInfo(image, &icon)) {
        DestroyCursor(image);
        return false;
    }
    // GetIconInfo hands over copies of both bitmaps.
    const UniqueBitmap mask(icon.hbmMask), colour(icon.hbmColor);
    m_image = image;
    m_from = shown;
    m_size = size;
    m_hotSpot = {std::clamp<LONG>(static_cast<LONG>(icon.xHotspot), 0, size - 1),
                 std::clamp<LONG>(static_cast<LONG>(icon.yHotspot), 0, size - 1)};
    return true;
}

bool SystemCursor::DrawOn(HDC dc, LONG x, LONG y, LONG w, LONG h) const {
    if (!m_image || !dc || w <= 0 || h <= 0) return false;
    return DrawIconEx(dc, x, y, m_image, w, h, 0, nullptr, DI_NORMAL) != FALSE;
}

bool SystemCursor::DrawInto(const FrameImage& frame, LONG x, LONG y, LONG w, LONG h) {
    if (!m_image || !frame.bits || w <= 0 || h <= 0 || w > 4 * kLargestCursor ||
        h > 4 * kLargestCursor)
        return false;
    const int64_t left = std::max<int64_t>(x, 0), top = std::max<int64_t>(y, 0);
    const int64_t right = std::min<int64_t>(int64_t{x} + w, frame.width);
    const int64_t bottom = std::min<int64_t>(int64_t{y} + h, frame.height);
    if (left >= right || top >= bottom) return false;
    if (!m_scratch.Prepare(w, h)) return false;
    BYTE* scratch = const_cast<BYTE*>(m_scratch.Bits());
    const size_t rowBytes = static_cast<size_t>(right - left) * 4;
    const auto scratchAt = [&](int64_t fy, int64_t fx) {
        return scratch + ((fy - y) * w + (fx - x)) * 4;
    };
    GdiFlush();
    for (int64_t row = top; row < bottom; ++row)
        std::memcpy(scratchAt(row, left), frame.bits + row * frame.pitch + left * 4, rowBytes);
    if (!DrawOn(m_scratch.Dc(), 0, 0, w, h)) return false;
    GdiFlush();
    for (int64_t row = top; row < bottom; ++row)
        std::memcpy(frame.bits + row * frame.pitch + left * 4, scratchAt(row, left), rowBytes);
    return true;
}
