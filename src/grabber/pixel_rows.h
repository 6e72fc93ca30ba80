// Row kernels of the frame conversion: 32-bit B, G, R, X pixels packed into 3-byte
// B, G, R pixels. Each reads exactly count x 4 bytes and writes exactly count x 3.
#pragma once

#include <windows.h>

#include <cstddef>

// The kernel for this CPU (AVX2, else SSSE3, else the portable one), chosen
// once at the first call.
void PackBgrxRow(const BYTE* in, BYTE* out, size_t count);

// Four pixels per step in 32-bit words; runs on any CPU.
void PackBgrxRowPortable(const BYTE* in, BYTE* out, size_t count);
// Sixteen pixels per step with byte shuffles. Only on a CPU with SSSE3.
void PackBgrxRowSsse3(const BYTE* in, BYTE* out, size_t count);
// Eight pixels per step with lane shuffles and a permute. Only on a CPU with AVX2.
void PackBgrxRowAvx2(const BYTE* in, BYTE* out, size_t count);
bool CpuSupportsSsse3();
bool CpuSupportsAvx2();
