// The kept copy of one output's desktop image, upright, 32-bit B, G, R, X, and
// its update from a duplicated frame: the frame's moved rectangles first, from
// the copy itself, then its dirty rectangles from the mapped desktop surface.
// Rectangles come on the surface as the duplication hands it (unrotated) and
// are clipped to it; nothing is read or written outside the surface or the copy.
#pragma once

#include <windows.h>

#include <dxgi1_2.h>

#include <cstdint>
#include <vector>

#include "duplication/hdr_tone_map.h"

// The desktop surface of a duplication: its size as handed over (for a rotated
// output, the unrotated size) and how the desktop lies on it.
struct SurfaceGeometry {
    LONG width = 0;
    LONG height = 0;
    DXGI_MODE_ROTATION rotation = DXGI_MODE_ROTATION_IDENTITY;

    // The upright desktop's size.
    LONG DesktopWidth() const;
    LONG DesktopHeight() const;
};

// Where surface rectangle r lies on the upright desktop. The surface holds the
// desktop turned clockwise by the rotation (a panel turned the other way shows
// it upright); r must lie on the surface.
RECT SurfaceToDesktop(const RECT& r, const SurfaceGeometry& geometry);
// r cut to the surface; false when nothing of it is on it.
bool ClipToSurface(const RECT& r, const SurfaceGeometry& geometry, RECT* clipped);

// A mapped desktop surface: B8G8R8A8 or R16G16B16A16 float rows.
struct MappedSurface {
    const BYTE* bits;
    int64_t pitch;
    DXGI_FORMAT format;
};

class DesktopCopy {
public:
    // A black copy for the geometry's upright size; false (and empty) for a
    // size of 0 or one larger than kMaxSide.
    static constexpr LONG kMaxSide = 16384;
    bool Reset(const SurfaceGeometry& geometry);
    void Clear();

    // The copy holds a whole image: set by CopyWhole, cleared by Reset.
    bool HasImage() const { return m_hasImage; }
    const SurfaceGeometry& Geometry() const { return m_geometry; }
    LONG Width() const { return m_width; }
    LONG Height() const { return m_height; }
    int64_t Pitch() const { return int64_t{m_width} * 4; }
    const BYTE* Bits() const { return m_pixels.data(); }

    // Moves, in order, what lies at each move's source point to its destination
    // on the copy as it was before that move (overlap allowed).
    void ApplyMoves(const DXGI_OUTDUPL_MOVE_RECT* moves, size_t count);
    // Copies surface rectangle r of the mapped surface (the copy's geometry)
    // into its place on the copy, FP16 through tone (nothing
    // without a built table).
    void CopyRect(const MappedSurface& surface, const RECT& r, const ToneMapTable& tone);
    // The whole surface, after which the copy holds an image.
    void CopyWhole(const MappedSurface& surface, const ToneMapTable& tone);

private:
    uint32_t* Row(LONG y) {
        return reinterpret_cast<uint32_t*>(m_pixels.data()) + size_t(y) * m_width;
    }

    SurfaceGeometry m_geometry;
    LONG m_width = 0;
    LONG m_height = 0;
    bool m_hasImage = false;
    std::vector<BYTE> m_pixels;
    std::vector<uint32_t> m_moveScratch;
};
