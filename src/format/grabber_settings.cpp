// The grabber's settings made from a host's record.
#include "format/grabber_settings.h"

namespace {
bool IsOn(LONG field) {
    return field == 1;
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

HRESULT ParseCaptureSettings(const CaptureSettings* record, LONG kind, GrabberSettings* out) {
    if (!record) return E_POINTER;
    if (kind == QV_STATUS_IGNORED) return S_FALSE;
    if (kind != QV_STATUS_CAPTURE_SETTINGS) return E_UNEXPECTED;
    // A copy first: the host's record may change under us.
    const CaptureSettings copy = *record;
    *out = GrabberSettingsFrom(copy);
    return S_OK;
}
