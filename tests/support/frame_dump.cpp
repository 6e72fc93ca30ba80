#include "frame_dump.h"

#include <cstdio>
#include <cstdlib>

void DumpFrame(const std::string& name, const std::vector<BYTE>& frame, LONG width, LONG height,
               bool bottomUp) {
    const char* dir = std::getenv("QV_FRAMES_DIR");
    if (!dir || !*dir || width <= 0 || height <= 0) return;
    const size_t bytes = static_cast<size_t>(width) * 4 * static_cast<size_t>(height);
    if (frame.size() < bytes) return;
    BITMAPFILEHEADER file = {};
    BITMAPINFOHEADER info = {};
    info.biSize = sizeof(info);
    info.biWidth = width;
    info.biHeight = bottomUp ? height : -height;
    info.biPlanes = 1;
    info.biBitCount = 32;
    info.biCompression = BI_RGB;
    file.bfType = 0x4D42;  // "BM"
    file.bfOffBits = sizeof(file) + sizeof(info);
    file.bfSize = static_cast<DWORD>(file.bfOffBits + bytes);
    const std::string path = std::string(dir) + "\\" + name + ".bmp";
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return;
    std::fwrite(&file, sizeof(file), 1, out);
    std::fwrite(&info, sizeof(info), 1, out);
    std::fwrite(frame.data(), 1, bytes, out);
    std::fclose(out);
}
