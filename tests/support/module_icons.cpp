#include "module_icons.h"

#include "grabber/cursor_overlay.h"
#include "test_grabbers.h"
#include "test_paths.h"

namespace {

IconImage Paint(HMODULE module, WORD id) {
    IconImage image;
    const UniqueIcon icon(LoadIconW(module, MAKEINTRESOURCEW(id)));
    if (!icon) return image;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = IconImage::kSize;
    info.bmiHeader.biHeight = -IconImage::kSize;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    const UniqueDC dc(CreateCompatibleDC(nullptr));
    const UniqueBitmap dib(CreateDIBSection(dc.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!dc || !dib || !bits) return image;
    const ScopedSelectObject selected(dc.get(), dib.get());
    if (DrawIcon(dc.get(), 0, 0, icon.get())) {
        GdiFlush();
        const DWORD* p = static_cast<const DWORD*>(bits);
        image.pixels.assign(p, p + IconImage::kSize * IconImage::kSize);
        for (DWORD& pixel : image.pixels) pixel &= 0xFFFFFF;
    }
    return image;
}

}  // namespace

ModuleIcons::ModuleIcons() : m_previous(TestIconModule()) {
    m_module.reset(LoadLibraryW(ModulePath().c_str()));
    if (!m_module) return;
    SetTestIconModule(m_module.get());
    for (int slot = 0; slot < 6; ++slot)
        m_images[slot] = Paint(m_module.get(), kIconResource[slot]);
}

ModuleIcons::~ModuleIcons() {
    SetTestIconModule(m_previous);
}
