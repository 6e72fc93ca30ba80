// The built module's overlay icons for the overlay tests: loads the module, makes it
// the icon module of TestGrabbers() while alive (test programs link the code, not
// the module), and
// gives each icon's pixels as DrawIcon paints them, the reference a grabbed frame is
// compared with.
#pragma once

#include <windows.h>

#include <vector>

#include "common/unique_resource.h"

// One 32x32 icon, row 0 at the top, pixels as 0xRRGGBB.
struct IconImage {
    static constexpr int kSize = 32;
    std::vector<DWORD> pixels;

    DWORD At(int x, int y) const { return pixels[y * kSize + x]; }
    bool Valid() const { return pixels.size() == size_t{kSize} * kSize; }
};

constexpr DWORD kIconKey = 0x0000FF;  // pure blue: transparent in the frame

class ModuleIcons {
public:
    ModuleIcons();
    ~ModuleIcons();
    ModuleIcons(const ModuleIcons&) = delete;
    ModuleIcons& operator=(const ModuleIcons&) = delete;

    bool Loaded() const { return m_module.valid(); }
    // Slot 0 the cursor, slots 1 to 5 the rings; empty if the icon could not be read.
    const IconImage& Slot(int slot) const { return m_images[slot]; }

private:
    UniqueModule m_module;
    HMODULE m_previous = nullptr;
    IconImage m_images[6];
};
