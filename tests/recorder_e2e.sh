#!/usr/bin/env bash
# End to end: qvrecord.exe records the test display under Wine; the files are
# checked on the Linux side with ffprobe and ffmpeg. Runs in the CTest test
# environment ($QV_TESTENV). Usage: recorder_e2e.sh BIN_DIR
# Exit 77 (skipped) only while the module's factory answers E_NOTIMPL for the filter.
set -uo pipefail
bin=$(cd "${1:?bin directory}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
run=("$root/scripts/wine-run")
work="${QV_TESTENV:?run through ctest}/recorder_e2e"
rm -rf "$work"
mkdir -p "$work"

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
winpath() { local p=$1; echo "Z:${p//\//\\}"; }

# Waits until a log file shows the recorder's graph running (its start can take seconds).
wait_started() {  # log file
    for _ in $(seq 600); do grep -q "qvrecord: started" "$1" 2>/dev/null && return 0; sleep 0.1; done
    return 1
}

demo_pid=""
start_demo() {  # demoscene arguments...
    rm -f "$work/ready"
    "${run[@]}" "$bin/demoscene.exe" --ready "$(winpath "$work/ready")" "$@" &
    demo_pid=$!
    for _ in $(seq 300); do [ -e "$work/ready" ] && return 0; sleep 0.1; done
    echo "demoscene did not show its picture within 30 s" >&2
    return 1
}
stop_demo() {
    [ -n "$demo_pid" ] || return 0
    kill "$demo_pid" 2>/dev/null
    wait "$demo_pid" 2>/dev/null
    demo_pid=""
}
trap stop_demo EXIT

record() {  # name, qvrecord arguments...: runs with stdin closed; output in $work/NAME.{avi,log}
    local name=$1
    shift
    "${run[@]}" "$bin/qvrecord.exe" "$@" "$(winpath "$work/$name.avi")" </dev/null >"$work/$name.out" 2>"$work/$name.log"
}

probe() {  # file, entry: one stream value from ffprobe, frames counted by decoding
    ffprobe -v error -count_frames -select_streams v:0 -show_entries "stream=$2" -of default=nw=1:nk=1 "$1"
}

check_stream() {  # name, width, height, pix_fmt, min frames, max frames
    local f="$work/$1.avi" w h fmt n
    w=$(probe "$f" width); h=$(probe "$f" height); fmt=$(probe "$f" pix_fmt); n=$(probe "$f" nb_read_frames)
    [ "$w" = "$2" ] && [ "$h" = "$3" ] || fail "$1: size ${w}x${h}, expected $2x$3"
    [ "$fmt" = "$4" ] || fail "$1: pixel format '$fmt', expected '$4'"
    if [ -n "$n" ] && [ "$n" -ge "$5" ] && [ "$n" -le "$6" ]; then pass "$1: $n frames of ${w}x${h} $fmt"
    else fail "$1: '$n' frames, expected $5 to $6"; fi
    local errors
    errors=$(ffmpeg -v error -i "$f" -f null - 2>&1)
    [ -z "$errors" ] || fail "$1: ffmpeg reports decoding errors: $errors"
}

# For the first n frames of a recording of the demo scene: how many show the
# cursor (white pixels) and how many a click ring (pure red pixels) in the grey
# band, where neither colour is painted. Prints "CURSOR_FRAMES RING_FRAMES".
overlay_frames() {  # file, n, band crop (w:h:x:y)
    local pixels=${3%%:*}
    local rest=${3#*:}
    pixels=$((pixels * ${rest%%:*}))
    ffmpeg -v error -i "$1" -vf "crop=$3" -frames:v "$2" -f rawvideo -pix_fmt rgb24 - | od -An -v -tu1 -w3 |
        awk -v per="$pixels" -v n="$2" '{ f = int((NR - 1) / per)
            if ($1 > 200 && $2 < 60 && $3 < 60) red[f]++
            if ($1 > 240 && $2 > 240 && $3 > 240) white[f]++ }
            END { c = 0; r = 0; for (i = 0; i < n; i++) { if (white[i] > 8) c++; if (red[i] > 8) r++ }; print c, r }'
}

# RGB values of pixel (x, y) of frame index n, as ffmpeg decodes it.
pixel() {  # file, n, x, y
    ffmpeg -v error -i "$1" -vf "select=eq(n\\,$2),crop=1:1:$3:$4" -frames:v 1 -f rawvideo -pix_fmt rgb24 - |
        od -An -tu1 | tr -s ' ' | sed 's/^ //'
}

# --- the filter must be there; otherwise the rest cannot run --------------------
start_demo --seconds 60 || exit 1
record demo --duration 3 --clicks --log-level failure
status=$?
# The module's placeholder factory answers E_NOTIMPL until the filter exists.
if [ $status -eq 3 ] && grep -q "0x80004001" "$work/demo.log"; then
    echo "skipped: the module does not implement the capture filter yet:" >&2
    cat "$work/demo.log" >&2
    exit 77
fi
[ $status -eq 0 ] || { fail "recording the demo scene exited $status"; cat "$work/demo.log" >&2; }
# 3 s at 25 fps; generous bounds for a loaded machine.
check_stream demo 1280 720 bgr24 40 110
grep -q "wrote .* frames" "$work/demo.log" && pass "summary printed" || fail "no summary: $(cat "$work/demo.log")"

# The demo scene clicks two or three times a second; a ring lasts five frames.
read -r cursor rings <<<"$(overlay_frames "$work/demo.avi" 30 1280:240:0:480)"
[ "$cursor" -ge 27 ] && pass "cursor in $cursor of 30 frames" || fail "cursor in only $cursor of 30 frames"
[ "$rings" -ge 3 ] && pass "click rings in $rings of 30 frames" || fail "click rings in only $rings of 30 frames"

# Each frame shows one moment of the moving scene: every row of its left band
# carries the same picture number, and the pictures change from frame to frame.
tears=$(ffmpeg -v error -i "$work/demo.avi" -vf crop=160:ih:0:0 -f rawvideo -pix_fmt gray - |
    python3 "$root/scripts/count_tears.py" 160 720 | head -1)
read -r n torn unreadable moved <<<"$(echo "$tears" | sed -n 's/^\([0-9]*\) frames: \([0-9]*\) torn, \([0-9]*\) unreadable, \([0-9]*\) moved$/\1 \2 \3 \4/p')"
if [ -n "${n:-}" ] && [ "$torn" -eq 0 ] && [ "$unreadable" -eq 0 ] && [ $((moved * 10)) -ge $((n * 8)) ]; then
    pass "demo: $tears"
else
    fail "demo: torn frames or a scene that stood still: $tears"
fi

record scaled --duration 2 --format rgb32 --size 640x360 --fps 10
[ $? -eq 0 ] || fail "scaled RGB32 recording failed: $(cat "$work/scaled.log")"
check_stream scaled 640 360 bgra 8 30
read -r cursor rings <<<"$(overlay_frames "$work/scaled.avi" 8 640:120:0:240)"
[ "$cursor" -ge 7 ] && [ "$rings" -eq 0 ] && pass "scaled: cursor in $cursor of 8 frames, no rings with clicks off" ||
    fail "scaled: cursor in $cursor of 8 frames, rings in $rings (clicks are off)"
stop_demo

# --- colours of a painted picture, and which way up the frames are -------------
start_demo --still --seconds 60 || exit 1
for format in rgb24 rgb32; do
    record "still_$format" --duration 1.5 --no-cursor --format "$format"
    [ $? -eq 0 ] || { fail "still $format recording failed: $(cat "$work/still_$format.log")"; continue; }
    # Bar centres at y 40 (top) in demoscene's order, then the grey band at the bottom.
    expected=("255 255 255" "255 255 0" "0 255 255" "0 255 0" "255 0 255" "255 0 0" "0 0 255" "0 0 0")
    bad=0
    for i in 0 1 2 3 4 5 6 7; do
        got=$(pixel "$work/still_$format.avi" 5 $((i * 160 + 80)) 40)
        [ "$got" = "${expected[$i]}" ] || { fail "$format bar $i at ($((i * 160 + 80)),40): $got, expected ${expected[$i]}"; bad=1; }
    done
    got=$(pixel "$work/still_$format.avi" 5 640 700)
    [ "$got" = "48 48 48" ] || { fail "$format grey band at (640,700): $got, expected 48 48 48"; bad=1; }
    [ $bad -eq 0 ] && pass "$format frame colours match the painted picture, top row at the top"
done
stop_demo

# --- bad arguments: one message naming the argument, exit 2, no file -----------
bad_args() {  # name, expected text, arguments...
    local name=$1 text=$2
    shift 2
    record "$name" "$@"
    local status=$?
    [ $status -eq 2 ] || fail "$name: exit $status, expected 2"
    grep -qF -- "$text" "$work/$name.log" || fail "$name: message '$(cat "$work/$name.log")' lacks '$text'"
    [ ! -e "$work/$name.avi" ] || fail "$name: a file was written"
    [ $status -eq 2 ] && pass "$name refused: $(head -1 "$work/$name.log")"
}
bad_args zero_fps "--fps 0" --fps 0
bad_args inverted "--rect 100,100,50,200" --rect 100,100,50,200
bad_args zero_size "--size 0x100" --size 0x100
bad_args bad_format "--format yuy2" --format yuy2
echo keep >"$work/exists.avi"
record exists --duration 1
[ $? -eq 2 ] && [ "$(cat "$work/exists.avi")" = keep ] && grep -q "add --force" "$work/exists.log" &&
    pass "an existing file is kept without --force" || fail "existing file: $(cat "$work/exists.log")"
"${run[@]}" "$bin/qvrecord.exe" --duration 1 "Z:\\no\\such\\dir\\x.avi" </dev/null 2>"$work/nodir.log"
[ $? -eq 2 ] && grep -q "cannot be created" "$work/nodir.log" && pass "an unwritable path is refused" ||
    fail "unwritable path: $(cat "$work/nodir.log")"

# --- the monitors as the recorder lists them ------------------------------------
monitors=$("${run[@]}" "$bin/qvrecord.exe" --list-monitors </dev/null 2>&1)
echo "$monitors" | grep -q "^1: 0,0,1280,720 (1280x720) primary" && pass "monitor list: $(echo "$monitors" | head -1)" ||
    fail "--list-monitors printed: $monitors"

# --- Ctrl+C (SIGINT under Wine) stops the recording and finishes the file -------
start_demo --seconds 60 || exit 1
"${run[@]}" "$bin/qvrecord.exe" --duration 30 "$(winpath "$work/sigint.avi")" </dev/null >/dev/null 2>"$work/sigint.log" &
rec_pid=$!
wait_started "$work/sigint.log"
sleep 2
kill -INT "$rec_pid"
wait "$rec_pid"
status=$?
[ $status -eq 0 ] && grep -q "stopping (Ctrl+C)" "$work/sigint.log" && pass "Ctrl+C stopped the recording" ||
    fail "Ctrl+C: exit $status, $(tail -3 "$work/sigint.log")"
check_stream sigint 1280 720 bgr24 20 100
stop_demo

# --- closing standard input mid-recording leaves a playable file ---------------
start_demo --seconds 60 || exit 1
{ wait_started "$work/stdin.log"; sleep 2; } | "${run[@]}" "$bin/qvrecord.exe" --module "$(winpath "$bin/QVScreenCapture.ax")" --log-level trace \
    "$(winpath "$work/stdin.avi")" >/dev/null 2>"$work/stdin.log"
status=$?
[ $status -eq 0 ] || fail "stopping at the end of input exited $status: $(tail -5 "$work/stdin.log")"
grep -q "stopping (end of input)" "$work/stdin.log" && pass "end of input stopped the recording" ||
    fail "no stop at the end of input: $(tail -5 "$work/stdin.log")"
grep -q "^\[module\] registered: Screen Capture Module" "$work/stdin.log" && pass "module log reaches the host" ||
    fail "no module registration line at trace level"
check_stream stdin 1280 720 bgr24 20 100
stop_demo

# --- registered with regsvr32, the filter is found by its CLSID -----------------
start_demo --seconds 60 || exit 1
"${run[@]}" regsvr32 /s "$(winpath "$bin/QVScreenCapture.ax")" </dev/null
record registered --duration 1 --log-level trace
status=$?
"${run[@]}" regsvr32 /u /s "$(winpath "$bin/QVScreenCapture.ax")" </dev/null
[ $status -eq 0 ] || fail "recording with the registered filter exited $status: $(tail -3 "$work/registered.log")"
grep -q "from the registered filter .*QVScreenCapture.ax" "$work/registered.log" &&
    grep -q "^\[module\] registered: Screen Capture Module" "$work/registered.log" &&
    pass "the registered filter is found by CLSID and logs to the host" ||
    fail "registered filter: $(grep -v FillBuffer "$work/registered.log" | head -5)"
check_stream registered 1280 720 bgr24 12 40
stop_demo

# --- exact frame rates: frames and duration keep time with the wall clock --------
start_demo --seconds 120 || exit 1
for fps in 60 30 29.97 25; do
    name="rate_${fps/./_}"
    record "$name" --duration 10 --fps "$fps" --rect 0,0,320,240 --no-cursor
    status=$?
    [ $status -eq 0 ] || { fail "$name: exit $status: $(tail -3 "$work/$name.log")"; continue; }
    # Frames of the file (slots the capture could not keep up with are empty
    # chunks, shown as the frame before) and frames the filter delivered.
    n=$(probe "$work/$name.avi" nb_frames)
    got=$(probe "$work/$name.avi" nb_read_frames)
    d=$(ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$work/$name.avi")
    # The file ends at the stamp of the duration, whenever the graph started: the
    # slots that start before 10 s, skipped ones included, and a duration of 10 s
    # (10.01 at 29.97). Delivered frames: a sanity bound, most slots filled.
    want=$(awk -v f="$fps" 'BEGIN { printf "%d", f * 10 + 0.5 }')
    if [ -n "$n" ] && [ "$n" -ge $((want - 3)) ] && [ "$n" -le $((want + 3)) ] &&
        [ -n "$got" ] && [ $((got * 10)) -ge $((n * 9)) ] && [ "$got" -le "$n" ] &&
        awk -v d="$d" 'BEGIN { exit !(d >= 9.9 && d <= 10.1) }'; then
        pass "$name: $n frames (of $want, $got delivered), $d s"
    else
        fail "$name: $n frames (expected $want +-3), $got delivered, duration '$d' s (expected 9.9 to 10.1)"
    fi
    grep -q "stopping (duration reached)" "$work/$name.log" ||
        fail "$name: not stopped at the end of its duration: $(grep stopping "$work/$name.log")"
done
stop_demo

[ $failures -eq 0 ] || { echo "$failures checks failed" >&2; exit 1; }
echo "all recorder checks passed"
