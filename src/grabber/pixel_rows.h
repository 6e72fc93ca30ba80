// Row kernels of the frame conversion: 32-bit B, G, R, X pixels packed into 3-byte
// B, G, R pixels, or copied with the fourth byte made 255. Each reads exactly
// count x 4 bytes and writes exactly count x 3 (the copy: count x 4).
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

// The same for destinations larger than the cache (a whole frame): stores that
// bypass it where the row is 16-byte aligned, so that the sample's lines are not
// read in only to be overwritten; the ends of the row are stored as usual. Equal
// byte for byte to the kernels above. Call StreamStoresDone once the rows are
// written, before they are handed on.
void PackBgrxRowStream(const BYTE* in, BYTE* out, size_t count);
void PackBgrxRowSsse3Stream(const BYTE* in, BYTE* out, size_t count);
void PackBgrxRowAvx2Stream(const BYTE* in, BYTE* out, size_t count);
void StreamStoresDone();

// The 32-bit layout's fourth byte is undefined in DirectShow, but consumers read
// it as alpha (ffmpeg decodes such video as bgra): a copied pixel gets 255 there,
// in the same pass as the copy. Chosen as PackBgrxRow; the stream form bypasses
// the cache where the row's pixels start 4-byte aligned.
void CopyBgrxRowOpaque(const BYTE* in, BYTE* out, size_t count);
void CopyBgrxRowOpaquePortable(const BYTE* in, BYTE* out, size_t count);
// Sixteen pixels per step. Only on a CPU with SSE2.
void CopyBgrxRowOpaqueSse2(const BYTE* in, BYTE* out, size_t count);
// Sixteen pixels per step. Only on a CPU with AVX2.
void CopyBgrxRowOpaqueAvx2(const BYTE* in, BYTE* out, size_t count);
void CopyBgrxRowOpaqueStream(const BYTE* in, BYTE* out, size_t count);
void CopyBgrxRowOpaqueSse2Stream(const BYTE* in, BYTE* out, size_t count);
// Opaque black (0, 0, 0, 255) in count 32-bit pixels.
void FillOpaqueBlackRow(BYTE* out, size_t count);

bool CpuSupportsSse2();
bool CpuSupportsSsse3();
bool CpuSupportsAvx2();
