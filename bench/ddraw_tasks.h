// DirectDraw references: the engine's unscaled lock-path chain done by hand with
// one knob changed at a time (surface memory, surface depth), so a fast path can be
// chosen from numbers. Own DirectDraw object; never touches the monitor table.
#pragma once

#include <windows.h>

#include <ddraw.h>
#include <wrl/client.h>

#include <vector>

#include "frame_task.h"

// BltFast from the primary surface into an offscreen surface, Lock, copy the rows
// into a buffer, Unlock; or (lockPrimary) Lock the source rectangle of the primary
// surface itself and copy its rows.
class DirectDrawLockTask : public FrameTask {
public:
    DirectDrawLockTask(RECT source, bool systemMemory, int bitCount, bool lockPrimary = false)
        : m_source(source),
          m_systemMemory(systemMemory),
          m_bitCount(bitCount),
          m_lockPrimary(lockPrimary) {}
    bool Init();
    void Frame() override;
    const uint8_t* Output() const override { return m_buffer.data(); }
    size_t OutputSize() const override { return m_buffer.size(); }

private:
    RECT m_source;
    bool m_systemMemory;
    int m_bitCount;
    bool m_lockPrimary;
    Microsoft::WRL::ComPtr<IDirectDraw> m_directDraw;
    Microsoft::WRL::ComPtr<IDirectDrawSurface> m_primary;
    Microsoft::WRL::ComPtr<IDirectDrawSurface> m_offscreen;
    std::vector<uint8_t> m_buffer;
};

// GDI StretchBlt (COLORONCOLOR) from the screen DC to half size into a DIB
// section created once: the scaled read without DirectDraw.
class GdiStretchHalfTask : public FrameTask {
public:
    explicit GdiStretchHalfTask(RECT source) : m_source(source) {}
    ~GdiStretchHalfTask() override;
    bool Init();
    void Frame() override;
    const uint8_t* Output() const override { return m_bits; }
    size_t OutputSize() const override;

private:
    RECT m_source;
    HDC m_screenDC = nullptr;
    HDC m_memDC = nullptr;
    HBITMAP m_bitmap = nullptr;
    HGDIOBJ m_previous = nullptr;
    uint8_t* m_bits = nullptr;
};
