// The floors and the conversion references: pure memory work on frame-sized
// buffers, no screen access.
#pragma once

#include <cstdint>
#include <vector>

#include "frame_task.h"

// The floor: memcpy of a frame's bytes between two buffers.
class MemcpyTask : public FrameTask {
public:
    explicit MemcpyTask(size_t bytes);
    void Frame() override;

private:
    std::vector<uint8_t> m_source;
    std::vector<uint8_t> m_dest;
};

// memset of a sample's bytes to zero: the clearing pass the pin made before every
// grab until the grab wrote every byte itself, for comparison.
class ZeroTask : public FrameTask {
public:
    explicit ZeroTask(size_t bytes);
    void Frame() override;

private:
    std::vector<uint8_t> m_dest;
};

// 32-bit pixels to packed 24-bit (B, G, R), the RGB24 read-back's conversion.
enum class ConvertKernel { Naive, Ssse3 };

class Convert32To24Task : public FrameTask {
public:
    Convert32To24Task(size_t pixels, ConvertKernel kernel);
    void Frame() override;
    // False when the kernel cannot run on this CPU or disagrees with the naive one.
    bool Verify() const;

private:
    size_t m_pixels;
    ConvertKernel m_kernel;
    std::vector<uint8_t> m_source;
    std::vector<uint8_t> m_dest;
};

void Convert32To24Naive(const uint8_t* src, uint8_t* dst, size_t pixels);
void Convert32To24Ssse3(const uint8_t* src, uint8_t* dst, size_t pixels);
bool CpuHasSsse3();
