// The plain GDI grabbers the capture engine is measured against. Never touch
// DirectDraw or the engine: they read the screen the simplest way GDI allows.
#pragma once

#include <windows.h>

#include "frame_task.h"

// A DIB section selected into a memory DC: 32-bit top-down unless told otherwise.
class GdiTarget {
public:
    GdiTarget() = default;
    ~GdiTarget() { Reset(); }
    GdiTarget(const GdiTarget&) = delete;
    GdiTarget& operator=(const GdiTarget&) = delete;

    bool Create(int width, int height, int bitCount = 32, bool topDown = true);
    void Reset();
    HDC MemDC() const { return m_memDC; }
    const uint8_t* Bits() const { return m_bits; }

private:
    HDC m_memDC = nullptr;
    HBITMAP m_bitmap = nullptr;
    HGDIOBJ m_previous = nullptr;
    uint8_t* m_bits = nullptr;
};

// A task that reads the screen DC, held from Init to the task's end.
class ScreenDcTask : public FrameTask {
public:
    explicit ScreenDcTask(RECT source) : m_source(source) {}
    ~ScreenDcTask() override;

protected:
    bool OpenScreen();
    RECT m_source;
    HDC m_screenDC = nullptr;
};

// The baseline: BitBlt from the screen DC into a DIB section created once.
class GdiBaselineTask : public ScreenDcTask {
public:
    GdiBaselineTask(RECT source) : ScreenDcTask(source) {}
    bool Init();
    void Frame() override;
    const uint8_t* Output() const override { return m_target.Bits(); }
    size_t OutputSize() const override;

protected:
    GdiBaselineTask(RECT source, int bitCount, bool topDown)
        : ScreenDcTask(source), m_bitCount(bitCount), m_topDown(topDown) {}

private:
    int m_bitCount = 32;
    bool m_topDown = true;
    GdiTarget m_target;
};

// Reference: the same read with the DIB section created and deleted every frame.
class GdiDibPerFrameTask : public ScreenDcTask {
public:
    GdiDibPerFrameTask(RECT source) : ScreenDcTask(source) {}
    bool Init() { return OpenScreen(); }
    void Frame() override;
};

// Reference: the baseline read into a bottom-up 24-bit DIB section, letting GDI do
// the 32->24 conversion; for widths whose rows need no padding its memory is the
// RGB24 sample layout.
class Gdi24BitTask : public GdiBaselineTask {
public:
    Gdi24BitTask(RECT source) : GdiBaselineTask(source, 24, false) {}
};

// Reference: the baseline read done in horizontal strips of a few rows, which
// under Wine keeps the X11 driver's per-read buffers below glibc's mmap threshold.
class GdiStripsTask : public ScreenDcTask {
public:
    GdiStripsTask(RECT source, int rows) : ScreenDcTask(source), m_rows(rows) {}
    bool Init();
    void Frame() override;
    const uint8_t* Output() const override { return m_target.Bits(); }
    size_t OutputSize() const override;

private:
    int m_rows;
    GdiTarget m_target;
};
