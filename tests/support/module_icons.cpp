#include "module_icons.h"

#include "grabber/cursor_overlay.h"
#include "module/host_link.h"
#include "test_paths.h"

namespace {

IconImage Paint(HMODULE module, WORD id) {
    IconImage image;
    HICON icon = LoadIconW(module, MAKEINTRESOURCEW(id));
    if (!icon) return image;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = IconImage::kSize;
    info.bmiHeader.biHeight = -IconImage::kSize;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP dib = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (dc && dib && bits) {
        HGDIOBJ previous = SelectObject(dc, dib);
        if (DrawIcon(dc, 0, 0, icon)) {
            GdiFlush();
            const DWORD* p = static_cast<const DWORD*>(bits);
            image.pixels.assign(p, p + IconImage::kSize * IconImage::kSize);
            for (DWORD& pixel : image.pixels) pixel &= 0xFFFFFF;
        }
        SelectObject(dc, previous);
    }
    if (dib) DeleteObject(dib);
    if (dc) DeleteDC(dc);
    DestroyIcon(icon);
    return image;
}

}  // namespace

ModuleIcons::ModuleIcons() : m_previous(g_hModule) {
    m_module = LoadLibraryW(ModulePath().c_str());
    if (!m_module) return;
    g_hModule = m_module;
    for (int slot = 0; slot < 6; ++slot) m_images[slot] = Paint(m_module, kIconResource[slot]);
}

ModuleIcons::~ModuleIcons() {
    g_hModule = m_previous;
    if (m_module) FreeLibrary(m_module);
}
