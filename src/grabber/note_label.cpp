// NoteLabel: the text drawn white on dark grey into a small DIB section, kept
// until the text or the frame's height changes.
#include "grabber/note_label.h"

#include <algorithm>
#include <cstring>

#include "common/unique_resource.h"
#include "grabber/readback_dib.h"

namespace {

// Readable in a small frame, and not a banner in a large one.
LONG TextHeightFor(LONG frameHeight) {
    return std::clamp<LONG>(frameHeight / 24, 11, 28);
}

}  // namespace

bool NoteLabel::Render(const std::wstring& text, LONG textHeight) {
    m_pixels.clear();
    m_width = m_height = 0;
    UniqueGdiObject font(CreateFontW(-textHeight, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE,
                                     DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                     NONANTIALIASED_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Tahoma"));
    UniqueDC measure(CreateCompatibleDC(nullptr));
    if (!font || !measure) return false;
    SIZE extent = {};
    {
        ScopedSelectObject select(measure.get(), font.get());
        if (!select.Selected() || !GetTextExtentPoint32W(measure.get(), text.c_str(),
                                                         static_cast<int>(text.size()), &extent))
            return false;
    }
    const LONG pad = std::max<LONG>(3, textHeight / 3);
    const LONG w = extent.cx + 2 * pad, h = extent.cy + pad;
    ReadBackDib dib;
    if (!dib.Prepare(w, h)) return false;
    {
        ScopedSelectObject select(dib.Dc(), font.get());
        if (!select.Selected()) return false;
        const RECT all = {0, 0, w, h};
        UniqueGdiObject brush(CreateSolidBrush(RGB(0x20, 0x20, 0x20)));
        if (!brush) return false;
        FillRect(dib.Dc(), &all, static_cast<HBRUSH>(brush.get()));
        SetBkMode(dib.Dc(), TRANSPARENT);
        SetTextColor(dib.Dc(), RGB(0xFF, 0xFF, 0xFF));
        TextOutW(dib.Dc(), pad, pad / 2, text.c_str(), static_cast<int>(text.size()));
        GdiFlush();
    }
    const auto* bits = reinterpret_cast<const uint32_t*>(dib.Bits());
    m_pixels.assign(bits, bits + static_cast<size_t>(w) * h);
    m_width = w;
    m_height = h;
    return true;
}

bool NoteLabel::Draw(const FrameImage& frame, const std::wstring& text) {
    m_lastRect = {};
    if (!frame.bits || frame.width <= 0 || frame.height <= 0 || text.empty()) return false;
    const LONG textHeight = TextHeightFor(frame.height);
    if (m_pixels.empty() || text != m_text || textHeight != m_textHeight) {
        m_text = text;
        m_textHeight = textHeight;
        if (!Render(text, textHeight)) return false;
    }
    const LONG margin = std::max<LONG>(2, textHeight / 2);
    const LONG left = std::min(margin, frame.width - 1), top = std::min(margin, frame.height - 1);
    const LONG w = std::min(m_width, frame.width - left),
               h = std::min(m_height, frame.height - top);
    if (w <= 0 || h <= 0) return false;
    for (LONG y = 0; y < h; ++y) {
        BYTE* out = frame.bits + (int64_t{top} + y) * frame.pitch + int64_t{left} * 4;
        const uint32_t* in = m_pixels.data() + static_cast<size_t>(y) * m_width;
        for (LONG x = 0; x < w; ++x) {
            const uint32_t pixel = in[x] & 0x00FFFFFFu;
            std::memcpy(out + int64_t{x} * 4, &pixel, 4);
        }
    }
    m_lastRect = {left, top, left + w, top + h};
    return true;
}
