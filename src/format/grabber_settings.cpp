// The grabber's settings made from a host's record.
#include "format/grabber_settings.h"

#include <cstdint>

namespace {
bool IsOn(LONG field) {
    return field == 1;
}

// Right of left and below top; compared, never subtracted, so no edge wraps.
bool HasArea(const RECT& r) {
    return r.right > r.left && r.bottom > r.top;
}
}  // namespace

bool GrabberSettings::operator==(const GrabberSettings& other) const {
    return EqualRect(&sourceRect, &other.sourceRect) && EqualRect(&destRect, &other.destRect) &&
           drawCursor == other.drawCursor && showClicks == other.showClicks &&
           multiMonitor == other.multiMonitor && hold == other.hold;
}

GrabberSettings GrabberSettingsFrom(const CaptureSettings& record) {
    GrabberSettings settings;
    settings.sourceRect = record.sourceRect;
    settings.destRect = record.destRect;
    settings.drawCursor = IsOn(record.drawCursor);
    settings.showClicks = IsOn(record.showClicks);
    settings.multiMonitor = IsOn(record.multiMonitor);
    settings.hold = IsOn(record.hold);
    return settings;
}

HRESULT ParseCaptureSettings(const CaptureSettings* record, LONG kind, const SIZE& maxOutput,
                             GrabberSettings* out) {
    if (!record) return E_POINTER;
    if (kind == QV_STATUS_IGNORED) return S_FALSE;
    if (kind != QV_STATUS_CAPTURE_SETTINGS) return E_UNEXPECTED;
    // A copy first: the host's record may change under us.
    const CaptureSettings copy = *record;
    if (!HasArea(copy.sourceRect) || !HasArea(copy.destRect)) return E_INVALIDARG;
    const int64_t width = int64_t{copy.destRect.right} - copy.destRect.left;
    const int64_t height = int64_t{copy.destRect.bottom} - copy.destRect.top;
    if (width > maxOutput.cx || height > maxOutput.cy) return E_INVALIDARG;
    GrabberSettings settings = GrabberSettingsFrom(copy);
    settings.destRect = {0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
    *out = settings;
    return S_OK;
}
