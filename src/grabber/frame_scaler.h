// Scaling of 32-bit B, G, R, X images: area averaging (a box filter) along an axis
// that shrinks, bilinear along one that grows, a plain copy along one that keeps
// its size. All arithmetic is integer and the same in every kernel, so the SIMD
// kernels give the reference kernel's bytes exactly. Never reads outside the
// source image or writes outside the destination rows it is given.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

enum class ScaleKernel {
    Reference,  // plain C++, runs on any CPU
    Sse2,
    Avx2,  // only on a CPU with AVX2
    Best,  // the fastest one this CPU runs
};

// The taps of one axis: for each output position, tapCount source indices and their
// weights in 1/16384 (each position's weights sum to exactly 16384). tapCount is
// even, so that the SIMD kernels can take taps in pairs; spare taps weigh 0.
struct ScaleTaps {
    int tapCount = 0;
    std::vector<int32_t> index;
    std::vector<int16_t> weight;

    // False, with nothing set, for a size outside 1..kMaxScaleSide.
    bool Build(LONG sourceSize, LONG destSize);
};

constexpr LONG kMaxScaleSide = 32768;

class FrameScaler {
public:
    // Sets the sizes, reusing the taps when they are the ones in use. False for a
    // size outside 1..kMaxScaleSide.
    bool Prepare(LONG sourceWidth, LONG sourceHeight, LONG destWidth, LONG destHeight);
    // Scales source (the prepared source size, rows sourcePitch bytes apart) into
    // dest (the prepared destination size, rows destPitch bytes apart). False, with
    // nothing written, before a successful Prepare or for pitches too small.
    bool Scale(const BYTE* source, int64_t sourcePitch, BYTE* dest, int64_t destPitch,
               ScaleKernel kernel = ScaleKernel::Best);
    // Scale for destination rows [firstRow, endRow) only, which read no source
    // row at or past SourceRowsFor(endRow): a frame that arrives in strips is
    // scaled as it comes, and the rows equal those of one Scale byte for byte.
    // False, with nothing written, where Scale is, or for rows out of order or
    // outside the destination.
    bool ScaleRows(const BYTE* source, int64_t sourcePitch, BYTE* dest, int64_t destPitch,
                   LONG firstRow, LONG endRow, ScaleKernel kernel = ScaleKernel::Best);
    // How many source rows, from the top, destination rows [0, destRows) read; 0
    // before a successful Prepare or for destRows < 1.
    LONG SourceRowsFor(LONG destRows) const;

    LONG SourceWidth() const { return m_sourceWidth; }
    LONG SourceHeight() const { return m_sourceHeight; }
    LONG DestWidth() const { return m_destWidth; }
    LONG DestHeight() const { return m_destHeight; }

private:
    LONG m_sourceWidth = 0, m_sourceHeight = 0, m_destWidth = 0, m_destHeight = 0;
    ScaleTaps m_columns;
    ScaleTaps m_rows;
    // One source-wide row after the vertical pass, in 1/128 of a channel step.
    std::vector<int16_t> m_row;
    std::vector<const BYTE*> m_rowPointers;  // the source rows of one output row
    std::vector<LONG> m_sourceRowsFor;       // [y]: SourceRowsFor(y + 1)
};
