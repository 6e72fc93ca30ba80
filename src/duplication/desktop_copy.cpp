// DesktopCopy: rotation geometry, moves through a scratch (a move may overlap
// its own source) and dirty rectangles copied row by row, or pixel by pixel
// where the surface is rotated.
#include "duplication/desktop_copy.h"

#include <algorithm>
#include <cstring>

namespace {

bool Turned(DXGI_MODE_ROTATION rotation) {
    return rotation == DXGI_MODE_ROTATION_ROTATE90 || rotation == DXGI_MODE_ROTATION_ROTATE270;
}

bool Intersect(const RECT& a, const RECT& b, RECT* out) {
    const RECT r = {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                    std::min(a.bottom, b.bottom)};
    if (r.left >= r.right || r.top >= r.bottom) return false;
    *out = r;
    return true;
}

// The surface pixel that shows upright desktop pixel (x, y).
POINT SurfacePointOf(LONG x, LONG y, const SurfaceGeometry& g) {
    switch (g.rotation) {
        case DXGI_MODE_ROTATION_ROTATE90: return {g.width - 1 - y, x};
        case DXGI_MODE_ROTATION_ROTATE180: return {g.width - 1 - x, g.height - 1 - y};
        case DXGI_MODE_ROTATION_ROTATE270: return {y, g.height - 1 - x};
        default: return {x, y};
    }
}

uint32_t ReadPixel(const MappedSurface& s, POINT p, const ToneMapTable& tone) {
    const BYTE* row = s.bits + int64_t{p.y} * s.pitch;
    if (s.format == DXGI_FORMAT_R16G16B16A16_FLOAT) {
        uint16_t half[4];
        std::memcpy(half, row + int64_t{p.x} * 8, sizeof(half));
        return 0xFF000000u | uint32_t{tone.Map(half[0])} << 16 | uint32_t{tone.Map(half[1])} << 8 |
               tone.Map(half[2]);
    }
    uint32_t value;
    std::memcpy(&value, row + int64_t{p.x} * 4, sizeof(value));
    return value;
}

}  // namespace

LONG SurfaceGeometry::DesktopWidth() const {
    return Turned(rotation) ? height : width;
}

LONG SurfaceGeometry::DesktopHeight() const {
    return Turned(rotation) ? width : height;
}

RECT SurfaceToDesktop(const RECT& r, const SurfaceGeometry& g) {
    switch (g.rotation) {
        case DXGI_MODE_ROTATION_ROTATE90:
            return {r.top, g.width - r.right, r.bottom, g.width - r.left};
        case DXGI_MODE_ROTATION_ROTATE180:
            return {g.width - r.right, g.height - r.bottom, g.width - r.left, g.height - r.top};
        case DXGI_MODE_ROTATION_ROTATE270:
            return {g.height - r.bottom, r.left, g.height - r.top, r.right};
        default: return r;
    }
}

bool ClipToSurface(const RECT& r, const SurfaceGeometry& g, RECT* clipped) {
    return Intersect(r, RECT{0, 0, g.width, g.height}, clipped);
}

bool DesktopCopy::Reset(const SurfaceGeometry& geometry) {
    Clear();
    const LONG w = geometry.DesktopWidth(), h = geometry.DesktopHeight();
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) return false;
    m_geometry = geometry;
    m_width = w;
    m_height = h;
    m_pixels.assign(size_t(w) * size_t(h) * 4, 0);
    return true;
}

void DesktopCopy::Clear() {
    m_geometry = {};
    m_width = m_height = 0;
    m_hasImage = false;
    std::vector<BYTE>().swap(m_pixels);
    std::vector<uint32_t>().swap(m_moveScratch);
}

void DesktopCopy::ApplyMoves(const DXGI_OUTDUPL_MOVE_RECT* moves, size_t count) {
    const RECT surface = {0, 0, m_geometry.width, m_geometry.height};
    for (size_t i = 0; i < count && m_width > 0; ++i) {
        const RECT& dest = moves[i].DestinationRect;
        // 64-bit: a hostile point must not wrap the offset.
        const int64_t dx = int64_t{dest.left} - moves[i].SourcePoint.x;
        const int64_t dy = int64_t{dest.top} - moves[i].SourcePoint.y;
        if (dx <= -m_geometry.width || dx >= m_geometry.width || dy <= -m_geometry.height ||
            dy >= m_geometry.height)
            continue;
        // Only where both the destination and its source lie on the surface.
        const RECT shifted = {static_cast<LONG>(dx), static_cast<LONG>(dy),
                              static_cast<LONG>(m_geometry.width + dx),
                              static_cast<LONG>(m_geometry.height + dy)};
        RECT to;
        if (!Intersect(dest, surface, &to) || !Intersect(to, shifted, &to)) continue;
        const RECT from = {static_cast<LONG>(to.left - dx), static_cast<LONG>(to.top - dy),
                           static_cast<LONG>(to.right - dx), static_cast<LONG>(to.bottom - dy)};
        const RECT d = SurfaceToDesktop(to, m_geometry), s = SurfaceToDesktop(from, m_geometry);
        const LONG w = d.right - d.left, h = d.bottom - d.top;
        m_moveScratch.resize(size_t(w) * size_t(h));
        for (LONG y = 0; y < h; ++y)
            std::memcpy(m_moveScratch.data() + size_t(y) * w, Row(s.top + y) + s.left,
                        size_t(w) * 4);
        for (LONG y = 0; y < h; ++y)
            std::memcpy(Row(d.top + y) + d.left, m_moveScratch.data() + size_t(y) * w,
                        size_t(w) * 4);
    }
}

void DesktopCopy::CopyRect(const MappedSurface& surface, const RECT& r, const ToneMapTable& tone) {
    RECT on;
    if (m_width <= 0 || !surface.bits || !ClipToSurface(r, m_geometry, &on)) return;
    const RECT d = SurfaceToDesktop(on, m_geometry);
    const LONG w = d.right - d.left;
    const bool half = surface.format == DXGI_FORMAT_R16G16B16A16_FLOAT;
    if (half && !tone.Built()) return;
    if (m_geometry.rotation == DXGI_MODE_ROTATION_IDENTITY ||
        m_geometry.rotation == DXGI_MODE_ROTATION_UNSPECIFIED) {
        for (LONG y = on.top; y < on.bottom; ++y) {
            const BYTE* from =
                surface.bits + int64_t{y} * surface.pitch + int64_t{on.left} * (half ? 8 : 4);
            BYTE* to = reinterpret_cast<BYTE*>(Row(y) + on.left);
            if (half)
                tone.MapRow(reinterpret_cast<const uint16_t*>(from), w, to);
            else
                std::memcpy(to, from, size_t(w) * 4);
        }
        return;
    }
    for (LONG y = d.top; y < d.bottom; ++y) {
        uint32_t* to = Row(y);
        for (LONG x = d.left; x < d.right; ++x)
            to[x] = ReadPixel(surface, SurfacePointOf(x, y, m_geometry), tone);
    }
}

void DesktopCopy::CopyWhole(const MappedSurface& surface, const ToneMapTable& tone) {
    CopyRect(surface, {0, 0, m_geometry.width, m_geometry.height}, tone);
    if (m_width > 0 && surface.bits) m_hasImage = true;
}
