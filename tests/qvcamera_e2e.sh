#!/usr/bin/env bash
# End to end: the built qvcamera.exe under Wine, which has no virtual camera: it
# says once which Windows build the camera needs and publishes the capture device's
# settings into its ring all the same, read by ring_probe.exe in another process;
# Ctrl+C (SIGINT under Wine) ends it with status 0 and ends the ring for its
# readers; --install fails with status 1. Usage: qvcamera_e2e.sh BIN_DIR
set -uo pipefail
bin=$(cd "${1:?bin directory}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
run=("$root/scripts/wine-run")
work="${QV_TESTENV:?run through ctest}/qvcamera_e2e"
rm -rf "$work"
mkdir -p "$work"

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
value() { sed -n "s/.*\\b$1=\\([^ ]*\\).*/\\1/p" <<<"$2"; }  # key, line

cam_pid=""
stop_camera() { [ -n "$cam_pid" ] && kill -9 "$cam_pid" 2>/dev/null; cam_pid=""; }
trap 'stop_camera; "${run[@]}" "$bin/qvdevice.exe" reset >/dev/null 2>&1' EXIT

"${run[@]}" "$bin/qvdevice.exe" set size 320x180 fps 15 format yuy2 cursor off </dev/null >/dev/null ||
    fail "qvdevice set"

# --- it publishes, and Ctrl+C ends it ------------------------------------------
"${run[@]}" "$bin/qvcamera.exe" </dev/null >"$work/camera.out" 2>"$work/camera.err" &
cam_pid=$!
for _ in $(seq 300); do grep -q "publishing" "$work/camera.out" 2>/dev/null && break; sleep 0.1; done
grep -q "publishing 320x180 yuy2 at 15 fps" "$work/camera.out" && pass "$(head -1 "$work/camera.out")" ||
    fail "no publishing line: $(cat "$work/camera.out" "$work/camera.err")"
[ "$(grep -c "needs Windows 11 (build 22000 or later)" "$work/camera.err")" = 1 ] &&
    pass "said once which build the camera needs" || fail "build message: $(cat "$work/camera.err")"

# A reader in another process spans the stop: frames first, then the writer ended.
"${run[@]}" "$bin/ring_probe.exe" read user 5 </dev/null >"$work/reader.out" 2>&1 &
reader_pid=$!
sleep 3
kill -INT "$cam_pid"
stopped_at=$(date +%s)
for _ in $(seq 100); do kill -0 "$cam_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$cam_pid" 2>/dev/null; then
    fail "qvcamera still runs 10 s after Ctrl+C"
else
    wait "$cam_pid"
    status=$?
    cam_pid=""
    [ $status -eq 0 ] && grep -q "stopped after [0-9]* frames" "$work/camera.out" &&
        pass "Ctrl+C ended it within $(( $(date +%s) - stopped_at )) s: $(tail -1 "$work/camera.out")" ||
        fail "Ctrl+C: exit $status, $(cat "$work/camera.out" "$work/camera.err")"
fi
wait "$reader_pid"
line=$(cat "$work/reader.out")
frames=$(value frames "$line")
if [ "${frames:-0}" -ge 10 ] && [ "$(value width "$line")" = 320 ] && [ "$(value height "$line")" = 180 ] &&
    [ "$(value subtype "$line")" = 0x32595559 ] && [ "$(value frame_time "$line")" = 666667 ] &&
    [ "$(value min_step "$line")" -gt 0 ]; then
    pass "another process read $frames frames of 320x180 YUY2 at 15 fps, stamps rising"
else
    fail "the reader saw: $line"
fi
[ "$(value ended "$line")" = 1 ] && [ "$(value alive "$line")" = 0 ] &&
    pass "the reader saw the writer end" || fail "writer not ended for the reader: $line"

# --- without the API, --install fails and installs nothing ----------------------
"${run[@]}" "$bin/qvcamera.exe" --install </dev/null >"$work/install.out" 2>&1
status=$?
[ $status -eq 1 ] && grep -q "nothing was installed" "$work/install.out" && pass "--install: exit 1" ||
    fail "--install: exit $status, $(cat "$work/install.out")"
"${run[@]}" "$bin/qvcamera.exe" --status </dev/null >"$work/status.out" 2>&1
status=$?
[ $status -eq 0 ] && grep -q "start at logon: no" "$work/status.out" && grep -q "publisher: not running" "$work/status.out" &&
    pass "--status after it: nothing installed, nothing running" || fail "--status: exit $status, $(cat "$work/status.out")"

[ $failures -eq 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "all qvcamera end-to-end checks passed"
