#!/usr/bin/env bash
# Starts a test environment on a display variant that the default one cannot show:
#   twomon   Xvfb with two screens and Xinerama, Wine's XRandR off: Wine reports two
#            monitors (1024x600 primary, 1280x720 second, both at the origin).
#   depth16  a 16-bit desktop.
#   hd       a 1920x1080 desktop, for clients that capture full HD.
#   vdesktop a 1280x720 Wine virtual desktop, whose resolution programs can
#            change (ChangeDisplaySettingsEx), as they cannot on Xvfb itself.
# Usage: testenv_variant.sh twomon|depth16|hd DIR. Stop it with scripts/testenv stop DIR.
set -euo pipefail
variant=${1:?variant}
dir=${2:?environment directory}
testenv="$(cd "$(dirname "$0")/../.." && pwd)/scripts/testenv"

case "$variant" in
    depth16) exec "$testenv" start "$dir" -screen 0 1280x720x16 ;;
    hd) exec "$testenv" start "$dir" -screen 0 1920x1080x24 ;;
    twomon | vdesktop) ;;
    *) echo "testenv_variant: unknown variant $variant" >&2; exit 2 ;;
esac

if [ "$variant" = vdesktop ]; then
    "$testenv" start "$dir" -screen 0 1280x720x24
    # shellcheck disable=SC1091
    . "$dir/env"
    /usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f \
        </dev/null >/dev/null 2>&1
    /usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1280x720 /f \
        </dev/null >/dev/null 2>&1
    # Read when the prefix's processes start: restart only this prefix's server.
    /usr/lib/wine/wineserver -k 2>/dev/null || true
    /usr/lib/wine/wineserver -w 2>/dev/null || true
    /usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1
    /usr/lib/wine/wine64 wineboot -u </dev/null >/dev/null 2>&1
    "$testenv" desktop "$dir"
    echo "testenv_variant: a virtual desktop on $DISPLAY"
    exit 0
fi

# Different sizes: Wine lists monitors with equal rectangles as one.
"$testenv" start "$dir" -screen 0 1024x600x24 -screen 1 1280x720x24 +xinerama
# shellcheck disable=SC1091
. "$dir/env"
/usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\X11 Driver' /v UseXRandR /d N /f \
    </dev/null >/dev/null 2>&1
# The display driver reads the setting when the prefix's processes start: restart
# this prefix's server (only this one) and let the desktop come up again.
/usr/lib/wine/wineserver -k 2>/dev/null || true
/usr/lib/wine/wineserver -w 2>/dev/null || true
/usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1
/usr/lib/wine/wine64 wineboot -u </dev/null >/dev/null 2>&1
"$testenv" desktop "$dir"
echo "testenv_variant: two monitors on $DISPLAY"
