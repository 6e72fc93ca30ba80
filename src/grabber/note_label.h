// A short note drawn into the corner of a frame (a window that is minimised
// shows its last picture with one), so a frame that is not fresh never passes
// for one. Drawn with GDI once per text and frame height, then copied.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "grabber/overlay_images.h"

class NoteLabel {
public:
    // Copies the label for text into frame's top-left corner, clipped to the
    // frame. False when it could not be drawn (the frame is then untouched).
    bool Draw(const FrameImage& frame, const std::wstring& text);

    // The label's rectangle in the last frame drawn, for the tests.
    RECT LastRect() const { return m_lastRect; }

private:
    bool Render(const std::wstring& text, LONG textHeight);

    std::wstring m_text;
    LONG m_textHeight = 0;
    LONG m_width = 0, m_height = 0;
    std::vector<uint32_t> m_pixels;
    RECT m_lastRect = {};
};

// The label's colours, for the tests.
constexpr uint32_t kNoteBackground = 0x00202020;
constexpr uint32_t kNoteText = 0x00FFFFFF;
