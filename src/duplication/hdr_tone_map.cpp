// The scRGB to sRGB mapping and its table. The table is the function sampled
// at every half value, so both give the same bytes.
#include "duplication/hdr_tone_map.h"

#include <cmath>
#include <cstring>

float HalfToFloat(uint16_t half) {
    const uint32_t sign = (half & 0x8000u) << 16;
    const uint32_t exponent = (half >> 10) & 0x1Fu;
    const uint32_t mantissa = half & 0x3FFu;
    uint32_t bits;
    if (exponent == 0x1F) {
        bits = sign | 0x7F800000u | (mantissa << 13);
    } else if (exponent != 0) {
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    } else if (mantissa == 0) {
        bits = sign;
    } else {
        // A subnormal half is a normal float: shift the mantissa up to its
        // leading one.
        uint32_t m = mantissa;
        uint32_t e = 113;
        while (!(m & 0x400u)) {
            m <<= 1;
            --e;
        }
        bits = sign | (e << 23) | ((m & 0x3FFu) << 13);
    }
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

BYTE ToneMapScRgb(float value, ULONG sdrWhiteLevel) {
    if (sdrWhiteLevel == 0) sdrWhiteLevel = kDefaultSdrWhiteLevel;
    // NaN fails every comparison and so ends as 0 here.
    const double linear = static_cast<double>(value) * kDefaultSdrWhiteLevel / sdrWhiteLevel;
    if (!(linear > 0.0)) return 0;
    if (linear >= 1.0) return 255;
    const double encoded =
        linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
    return static_cast<BYTE>(std::lround(encoded * 255.0));
}

void ToneMapTable::Build(ULONG sdrWhiteLevel) {
    if (sdrWhiteLevel == 0) sdrWhiteLevel = kDefaultSdrWhiteLevel;
    if (Built() && m_white == sdrWhiteLevel) return;
    m_bytes.resize(65536);
    for (uint32_t h = 0; h < 65536; ++h)
        m_bytes[h] = ToneMapScRgb(HalfToFloat(static_cast<uint16_t>(h)), sdrWhiteLevel);
    m_white = sdrWhiteLevel;
}

void ToneMapTable::MapRow(const uint16_t* rgba, LONG pixels, BYTE* bgrx) const {
    for (LONG i = 0; i < pixels; ++i, rgba += 4, bgrx += 4) {
        bgrx[0] = m_bytes[rgba[2]];
        bgrx[1] = m_bytes[rgba[1]];
        bgrx[2] = m_bytes[rgba[0]];
        bgrx[3] = 255;
    }
}
