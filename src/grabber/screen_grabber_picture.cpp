// ScreenGrabber's frames from a picture its owner hands in: the CPU scaler, the
// note and the overlay drawn into a 32-bit frame of the grabber's own, then the
// layout conversion. Reads no screen and never writes into the picture.
#include <climits>
#include <cstring>

#include "grabber/screen_grabber.h"

namespace {

// The destination's size; false for one that holds no frame.
bool PictureFrameSize(const RECT& dest, LONG* width, LONG* height) {
    const int64_t w = int64_t{dest.right} - dest.left, h = int64_t{dest.bottom} - dest.top;
    if (w <= 0 || h <= 0 || w * 4 > INT_MAX / h) return false;
    *width = static_cast<LONG>(w);
    *height = static_cast<LONG>(h);
    return true;
}

}  // namespace

void ScreenGrabber::GrabPicture(const FrameImage& picture, const std::wstring& note, BYTE* buffer,
                                LONG size) {
    if (!buffer || size <= 0) return;
    // The pointer, and the monitor it is on, in physical pixels.
    const ScopedPhysicalPixels physical(m_setDpiContext);
    FollowDisplay();
    if (!WritePicture(picture, note, buffer, size)) WriteBlack(buffer, size);
}

bool ScreenGrabber::WritePicture(const FrameImage& picture, const std::wstring& note, BYTE* buffer,
                                 LONG size) {
    if (m_hold || !picture.bits) return false;
    LONG w = 0, h = 0;
    if (!PictureFrameSize(m_destRect, &w, &h)) return false;
    if (int64_t{picture.width} != int64_t{m_sourceRect.right} - m_sourceRect.left ||
        int64_t{picture.height} != int64_t{m_sourceRect.bottom} - m_sourceRect.top ||
        picture.pitch < int64_t{picture.width} * 4)
        return false;
    // The picture is copied or scaled, never drawn on: its owner may hand it in again.
    m_scaledFrame.resize(static_cast<size_t>(w) * 4 * static_cast<size_t>(h));
    const int64_t pitch = int64_t{w} * 4;
    if (m_scaled) {
        if (!m_scaler.Prepare(picture.width, picture.height, w, h) ||
            !m_scaler.Scale(picture.bits, picture.pitch, m_scaledFrame.data(), pitch))
            return false;
    } else {
        for (LONG y = 0; y < h; ++y)
            std::memcpy(m_scaledFrame.data() + y * pitch, picture.bits + y * picture.pitch,
                        static_cast<size_t>(pitch));
    }
    const FrameImage frame = {m_scaledFrame.data(), pitch, w, h};
    if (!note.empty()) m_note.Draw(frame, note);
    if (m_drawCursor) {
        if (!m_iconsLoaded) m_iconsLoaded = m_overlayImages.Load(m_context.iconModule);
        POINT pointer = {};
        if (m_iconsLoaded)
            DrawCursorInto(frame, m_context.input.getCursorPos(&pointer) ? &pointer : nullptr);
    }
    const SourceImage image = {frame.bits, pitch, w, h, 32, 0x00FF0000, 0x0000FF00, 0x000000FF};
    return WriteImage(image, w, h, buffer, size);
}
