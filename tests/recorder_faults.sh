#!/usr/bin/env bash
# qvrecord.exe against the faults a user meets: the process killed mid-recording
# (SIGKILL; under Wine SIGTERM and SIGHUP end it the same way) and a disk that
# fills up. The files are checked on the Linux side with ffprobe and ffmpeg.
# With QV_RECORDER_LONG=1 it also records past 2 GB. Runs in the CTest test
# environment ($QV_TESTENV). Usage: recorder_faults.sh BIN_DIR
# Exit 77 (skipped) when neither part can run here.
set -uo pipefail
bin=$(cd "${1:?bin directory}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
run=("$root/scripts/wine-run")
work="${QV_TESTENV:?run through ctest}/recorder_faults"
rm -rf "$work"
mkdir -p "$work"

failures=0
ran=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
winpath() { local p=$1; echo "Z:${p//\//\\}"; }
now() { date +%s.%N; }
calc() { awk "BEGIN { print $1 }"; }  # floating-point arithmetic without bc

# Waits until a log file shows the recorder's graph running (its start can take seconds).
wait_started() {  # log file
    for _ in $(seq 600); do grep -q "qvrecord: started" "$1" 2>/dev/null && return 0; sleep 0.1; done
    return 1
}

frames_read() {  # file: frames ffprobe decodes
    ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
        -of default=nw=1:nk=1 "$1"
}

decode_errors() {  # file: what a full decode reports (empty when clean)
    ffmpeg -v error -i "$1" -f null - 2>&1 | head -c 400
}

rec_pid=""
mounted=""
cleanup() {
    [ -n "$rec_pid" ] && kill -9 "$rec_pid" 2>/dev/null
    [ -n "$mounted" ] && umount "$mounted" 2>/dev/null
}
trap cleanup EXIT

# --- killed: the file plays all but at most its last second --------------------
# Under Wine SIGTERM and SIGHUP end the process as SIGKILL does: no handler runs.
fps=25
for signal in KILL TERM HUP; do
    name="killed_$signal"
    "${run[@]}" "$bin/qvrecord.exe" --duration 60 --size 640x360 --fps $fps "$(winpath "$work/$name.avi")" \
        </dev/null >/dev/null 2>"$work/$name.log" &
    rec_pid=$!
    if ! wait_started "$work/$name.log"; then
        fail "$name: the recorder did not start: $(tail -3 "$work/$name.log")"
        kill -9 "$rec_pid" 2>/dev/null
        rec_pid=""
        continue
    fi
    started=$(now)
    sleep 3
    kill "-$signal" "$rec_pid"
    killed=$(now)
    wait "$rec_pid" 2>/dev/null
    rec_pid=""
    ran=$((ran + 1))
    elapsed=$(calc "$killed - $started")
    # What the recorder itself counted last, before the kill (progress lines are a second apart).
    counted=$(tr '\r' '\n' <"$work/$name.log" | sed -n 's/^frames \([0-9]*\) .*/\1/p' | tail -1)
    n=$(frames_read "$work/$name.avi")
    want=$(calc "int(($elapsed - 1) * $fps)")
    if [ -n "$n" ] && [ "$n" -ge "$want" ] && [ "$n" -ge $((${counted:-0} - fps)) ]; then
        pass "SIG$signal after $(printf %.1f "$elapsed") s: $n frames play (at least $want; the recorder had counted ${counted:-none})"
    else
        fail "SIG$signal after $elapsed s: '$n' frames play, expected at least $want and ${counted:-0} - $fps"
    fi
    errors=$(decode_errors "$work/$name.avi")
    [ -z "$errors" ] && pass "SIG$signal: the cut recording decodes cleanly" || fail "SIG$signal: $errors"
done

# --- a full disk: one message at once, exit 1, the file plays its whole frames --
disk="$work/disk"
mkdir -p "$disk"
if mount -t tmpfs -o size=20m qvrecord-full-disk "$disk" 2>"$work/mount.log"; then
    mounted=$disk
    ran=$((ran + 1))
    # 640x360 RGB24 is 0.7 MB a frame: the disk is full within about a second.
    "${run[@]}" "$bin/qvrecord.exe" --duration 60 --size 640x360 "$(winpath "$disk/full.avi")" \
        </dev/null >/dev/null 2>"$work/full.log" &
    rec_pid=$!
    ended=""
    reported=""
    for _ in $(seq 300); do
        if ! kill -0 "$rec_pid" 2>/dev/null; then ended=$(now); break; fi
        grep -q "failed after" "$work/full.log" 2>/dev/null && [ -z "$reported" ] && reported=$(now)
        sleep 0.1
    done
    if [ -z "$ended" ]; then
        fail "full disk: the recorder still runs after 30 s: $(tr '\r' '\n' <"$work/full.log" | tail -3)"
        kill -9 "$rec_pid"
    fi
    wait "$rec_pid" 2>/dev/null
    status=$?
    rec_pid=""
    [ $status -eq 1 ] && pass "full disk: exit status 1" || fail "full disk: exit status $status, expected 1"
    message=$(grep "failed after" "$work/full.log")
    if [ "$(grep -c "failed after" "$work/full.log")" -eq 1 ] && echo "$message" | grep -q "the disk is full" &&
        echo "$message" | grep -qF "$(winpath "$disk/full.avi")"; then
        pass "full disk: one message: $message"
    else
        fail "full disk: expected one message naming the full disk and the file: $(cat "$work/full.log")"
    fi
    if [ -n "$reported" ] && [ -n "$ended" ]; then
        # A sanity bound for a loaded machine; it takes well under a second here.
        after=$(calc "$ended - $reported")
        [ "$(calc "$after < 10")" -eq 1 ] && pass "full disk: exited $(printf %.1f "$after") s after the message" ||
            fail "full disk: exited $after s after the message"
    fi
    said=$(echo "$message" | sed -n 's/.*failed after \([0-9]*\) frames.*/\1/p')
    n=$(frames_read "$disk/full.avi")
    [ -n "$said" ] && [ "$n" = "$said" ] && [ "$n" -gt 0 ] && pass "full disk: the file plays the $n frames reported" ||
        fail "full disk: ffprobe reads '$n' frames, the message said '$said'"
    errors=$(decode_errors "$disk/full.avi")
    [ -z "$errors" ] && pass "full disk: the file decodes cleanly" || fail "full disk: $errors"
    umount "$disk" && mounted=""
else
    echo "skipped: full disk: cannot mount a 20 MB tmpfs here ($(cat "$work/mount.log")); it needs root"
fi

# --- past 2 GB: opt in with QV_RECORDER_LONG=1 (about a minute, 2.5 GB of disk) --
if [ "${QV_RECORDER_LONG:-0}" = 1 ]; then
    ran=$((ran + 1))
    "${run[@]}" "$bin/qvrecord.exe" --duration 36 --quiet "$(winpath "$work/long.avi")" </dev/null \
        >/dev/null 2>"$work/long.log"
    status=$?
    bytes=$(stat -c %s "$work/long.avi" 2>/dev/null || echo 0)
    said=$(sed -n 's/.*wrote \([0-9]*\) frames.*/\1/p' "$work/long.log")
    n=$(frames_read "$work/long.avi")
    if [ $status -eq 0 ] && [ "$bytes" -gt 2147483648 ] && [ -n "$said" ] && [ "$n" = "$said" ]; then
        pass "past 2 GB: $bytes bytes, ffprobe reads all $n frames"
    else
        fail "past 2 GB: exit $status, $bytes bytes, ffprobe reads '$n' of '$said' frames"
    fi
    # The last seconds, reached through the segment indexes.
    errors=$(ffmpeg -v error -ss 34 -i "$work/long.avi" -frames:v 5 -f null - 2>&1 | head -c 400)
    [ -z "$errors" ] && pass "past 2 GB: seeking to 34 s decodes" || fail "past 2 GB: $errors"
    rm -f "$work/long.avi"
fi

[ $ran -gt 0 ] || exit 77
[ $failures -eq 0 ] || { echo "$failures checks failed" >&2; exit 1; }
echo "all fault checks passed"
