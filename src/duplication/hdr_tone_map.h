// FP16 scRGB desktop pixels (linear light, BT.709 primaries, 1.0 = 80 nits) to
// 8-bit sRGB, so that a capture of an HDR desktop looks as its SDR content does
// on the monitor: divided by the monitor's SDR white level, clipped at that
// white, sRGB-encoded. Pure arithmetic; knows no device.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

// DisplayConfig's SDR white level counts 1/1000 of 80 nits: 1000 is scRGB's 1.0.
constexpr ULONG kDefaultSdrWhiteLevel = 1000;

// An IEEE 754 half (binary16) as a float, subnormals, infinities and NaN kept.
float HalfToFloat(uint16_t half);

// One scRGB channel value to an sRGB byte: value / (white / 1000), 0 below 0 and
// for NaN, 255 at or above white. white 0 is taken as the default.
BYTE ToneMapScRgb(float value, ULONG sdrWhiteLevel);

// ToneMapScRgb for every half value at one white level, so a row costs three
// lookups a pixel.
class ToneMapTable {
public:
    // Fills the table for a white level (0: the default); a table of that
    // level already built is kept.
    void Build(ULONG sdrWhiteLevel);
    bool Built() const { return !m_bytes.empty(); }
    ULONG WhiteLevel() const { return m_white; }
    BYTE Map(uint16_t half) const { return m_bytes[half]; }
    // pixels R, G, B, A halves into B, G, R, 255 bytes.
    void MapRow(const uint16_t* rgba, LONG pixels, BYTE* bgrx) const;

private:
    std::vector<BYTE> m_bytes;
    ULONG m_white = 0;
};
