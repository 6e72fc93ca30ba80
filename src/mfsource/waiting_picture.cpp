// The waiting picture: three centred lines in fonts sized to the frame.
#include "mfsource/waiting_picture.h"

#include <algorithm>
#include <cstring>

#include "common/unique_resource.h"
#include "mfsource/camera_texts.h"

namespace {
constexpr LONG kMaxSide = 16384;
constexpr COLORREF kTitleColour = RGB(0x9f, 0xc8, 0xff);
constexpr COLORREF kTextColour = RGB(0xff, 0xff, 0xff);
constexpr COLORREF kHintColour = RGB(0xc8, 0xd0, 0xd8);
constexpr wchar_t kFace[] = L"Arial";

HRESULT LastGdiError() {
    const DWORD error = GetLastError();
    return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

UniqueGdiObject MakeFont(LONG height, LONG weight) {
    // Grey-scale smoothing, not ClearType: colour fringes would end up in the video.
    return UniqueGdiObject(CreateFontW(-height, 0, 0, 0, weight, FALSE, FALSE, FALSE,
                                       DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                       ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_SWISS, kFace));
}

struct Line {
    const wchar_t* text;
    LONG fontHeight;
    LONG weight;
    COLORREF colour;
    UniqueGdiObject font;
    RECT box;  // after measuring: the text's height at the frame's width
};
}  // namespace

HRESULT DrawWaitingPicture(LONG width, LONG height, std::vector<BYTE>* pixels) {
    if (!pixels) return E_POINTER;
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return E_INVALIDARG;
    UniqueDC dc(CreateCompatibleDC(nullptr));
    if (!dc) return LastGdiError();
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    UniqueBitmap bitmap(CreateDIBSection(dc.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!bitmap || !bits) return LastGdiError();
    ScopedSelectObject selectBitmap(dc.get(), bitmap.get());
    if (!selectBitmap.Selected()) return LastGdiError();

    const size_t bytes = size_t(width) * 4 * size_t(height);
    DWORD* ground = static_cast<DWORD*>(bits);
    std::fill(ground, ground + size_t(width) * size_t(height), kWaitingGround);

    // The title's size follows the frame's smaller proportion; a margin of a
    // twentieth of the width on each side.
    const LONG title = std::max<LONG>(6, std::min(height / 9, width / 16));
    Line lines[] = {
        {kWaitingTitle, title, FW_BOLD, kTitleColour, {}, {}},
        {kWaitingLine, title, FW_NORMAL, kTextColour, {}, {}},
        {kWaitingHint, std::max<LONG>(5, title / 2), FW_NORMAL, kHintColour, {}, {}},
    };
    const LONG margin = width / 20;
    const UINT format = DT_CENTER | DT_WORDBREAK | DT_NOPREFIX;
    LONG total = 0;
    for (Line& line : lines) {
        line.font = MakeFont(line.fontHeight, line.weight);
        if (!line.font) return LastGdiError();
        ScopedSelectObject selectFont(dc.get(), line.font.get());
        line.box = {margin, 0, width - margin, 0};
        DrawTextW(dc.get(), line.text, -1, &line.box, format | DT_CALCRECT);
        total += line.box.bottom - line.box.top + line.fontHeight / 3;
    }
    SetBkMode(dc.get(), TRANSPARENT);
    LONG top = std::max<LONG>(0, (height - total) / 2);
    for (Line& line : lines) {
        ScopedSelectObject selectFont(dc.get(), line.font.get());
        SetTextColor(dc.get(), line.colour);
        RECT box = {margin, top, width - margin, top + (line.box.bottom - line.box.top)};
        DrawTextW(dc.get(), line.text, -1, &box, format);
        top = box.bottom + line.fontHeight / 3;
    }
    GdiFlush();
    pixels->resize(bytes);
    std::memcpy(pixels->data(), bits, bytes);
    return S_OK;
}
