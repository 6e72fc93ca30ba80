#!/usr/bin/env python3
"""Added devices and saved state with the real client: Windows ffmpeg under Wine.

Usage: device_ffmpeg_devices_test.py BIN_DIR FFMPEG_EXE   (QV_TESTENV names the environment)

Adds two devices with qvdevice, each set to a different block of a painted colour
grid, and records both at once with one ffmpeg: each file must show its own block.
Then saves one device's state with -video_device_save, once set to a region and once
to the pattern's window, changes its settings, and opens each state with
-video_device_load: the recordings must show the saved settings (size, and the
block or the whole pattern), while the device opened by name shows the new ones. Exit 77 when
Windows ffmpeg is not installed.
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from device_ffmpeg_test import (WINE, Failures, check_pattern, frame_at, load_env, probe, run,  # noqa: E402
                                status, windows_path)

SECONDS = 3
TOLERANCE = 40  # per channel, a flat block after H.264


def centre_colour(frame, width, height):
    i = ((height // 2) * width + width // 2) * 3
    return tuple(frame[i:i + 3])


def near(got, colour):
    want = (int(colour[0:2], 16), int(colour[2:4], 16), int(colour[4:6], 16))
    return max(abs(a - b) for a, b in zip(got, want)) <= TOLERANCE


def inner(block, margin=40):
    l, t, r, b = block[:4]
    return "%d,%d,%d,%d" % (l + margin, t + margin, r - margin, b - margin)


def main():
    bin_dir, ffmpeg = sys.argv[1], sys.argv[2]
    if not os.path.isfile(ffmpeg):
        print("skip: Windows ffmpeg not installed at %s (scripts/setup installs it)" % ffmpeg)
        return 77
    env = load_env()
    f = Failures()
    out_dir = os.path.join(os.environ["QV_TESTENV"], "device-ffmpeg-devices")
    os.makedirs(out_dir, exist_ok=True)
    module = os.path.join(bin_dir, "QVScreenCapture.ax")
    qvdevice = [WINE, os.path.join(bin_dir, "qvdevice.exe")]

    rc, out = run(env, [WINE, "regsvr32", "/s", module])
    f.check(rc == 0, "regsvr32 registers the module (exit %d)" % rc)
    for name in ("Left", "Right"):
        run(env, qvdevice + ["remove", name])
        rc, out = run(env, qvdevice + ["add", name])
        f.check(rc == 0, "qvdevice add %s (exit %d): %s" % (name, rc, out.strip()))

    rc, out = run(env, [WINE, ffmpeg, "-hide_banner", "-f", "dshow", "-list_devices", "true", "-i", "dummy"])
    video = out.split("DirectShow audio devices")[0]
    for name in ("QVScreenCapture Desktop", "QVScreenCapture Left", "QVScreenCapture Right"):
        f.check('"%s"' % name in video, "-list_devices shows " + name)

    pattern = subprocess.Popen([WINE, os.path.join(bin_dir, "device_pattern.exe"), "300"], env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    blocks = []
    deadline = time.time() + 60
    while time.time() < deadline:
        line = pattern.stdout.readline().decode().strip()
        if not line or line == "ready":
            break
        parts = line.split()
        if parts[0] == "block":
            blocks.append((int(parts[1]), int(parts[2]), int(parts[3]), int(parts[4]), parts[5]))
    f.check(len(blocks) == 12, "the pattern is on the screen (%d blocks)" % len(blocks))
    if len(blocks) != 12:
        pattern.kill()
        return 1
    # Two blocks whose colours are far apart: red (first) and white (seventh).
    left_block, right_block = blocks[0], blocks[6]
    try:
        run(env, qvdevice + ["--device", "Left", "set", "region", inner(left_block), "size", "320x180"])
        run(env, qvdevice + ["--device", "Right", "set", "region", inner(right_block), "size",
                             "480x270", "fps", "15"])

        # Both devices at once, in one client.
        paths = [os.path.join(out_dir, n) for n in ("left.mp4", "right.mp4")]
        for p in paths:
            if os.path.exists(p):
                os.remove(p)
        args = [WINE, ffmpeg, "-hide_banner", "-y"]
        for name in ("Left", "Right"):
            args += ["-f", "dshow", "-rtbufsize", "100M", "-i", "video=QVScreenCapture " + name]
        for i, p in enumerate(paths):
            args += ["-map", "%d:v" % i, "-t", str(SECONDS), "-c:v", "libx264", "-preset", "ultrafast",
                     "-pix_fmt", "yuv420p", windows_path(p)]
        rc, out = run(env, args, timeout=180)
        f.check(rc == 0, "ffmpeg records both devices at once (exit %d)" % rc)
        seen = []
        for p, (w, h), block in zip(paths, ((320, 180), (480, 270)), (left_block, right_block)):
            name = os.path.basename(p)
            info = probe(p) if os.path.exists(p) else {}
            frames = int(info.get("nb_read_frames", 0) or 0)
            f.check(info.get("width") == str(w) and info.get("height") == str(h) and frames > 0,
                    "%s: %sx%s, %d frames" % (name, info.get("width"), info.get("height"), frames))
            frame = frame_at(p, w, h, SECONDS / 2) if frames else None
            got = centre_colour(frame, w, h) if frame else None
            f.check(got is not None and near(got, block[4]),
                    "%s shows its own block %s (got %s)" % (name, block[4], got))
            seen.append(got)
        f.check(seen[0] != seen[1], "the two devices give two different pictures")

        # Saved states, each saved with Left's settings of the time and loaded after
        # they changed: a region, then the pattern's own window (its whole picture).
        desktop = (max(b[2] for b in blocks), max(b[3] for b in blocks))
        states = {}
        for what, settings in (("region", []), ("window", ["window", "title:pattern", "size", "480x270"])):
            if settings:
                run(env, qvdevice + ["--device", "Left", "set"] + settings)
            path = os.path.join(out_dir, "left-%s.state" % what)
            if os.path.exists(path):
                os.remove(path)
            rc, out = run(env, [WINE, ffmpeg, "-hide_banner", "-y", "-f", "dshow", "-video_device_save",
                                windows_path(path), "-i", "video=QVScreenCapture Left", "-t", "1",
                                "-f", "null", "-"])
            f.check(rc == 0 and "saved successfully" in out and os.path.exists(path),
                    "-video_device_save writes the device's state with its %s (exit %d)" % (what, rc))
            states[what] = path
        state = states["region"]
        run(env, qvdevice + ["--device", "Left", "set", "window", "none", "region", inner(right_block), "size",
                             "640x360"])
        # The by-name device shows the right block, the loaded region the left one,
        # the loaded window every block of the pattern.
        loaded = ["-video_device_load"]
        for how, extra, w, h, block in (
                ("by name", ["-i", "video=QVScreenCapture Left"], 640, 360, right_block),
                ("loaded region", loaded + [windows_path(state), "-i", "video=any"], 320, 180, left_block),
                ("loaded window", loaded + [windows_path(states["window"]), "-i", "video=any"], 480, 270,
                 None)):
            p = os.path.join(out_dir, "left-%s.mp4" % how.replace(" ", "-"))
            if os.path.exists(p):
                os.remove(p)
            rc, out = run(env, [WINE, ffmpeg, "-hide_banner", "-y", "-f", "dshow", "-rtbufsize", "100M"]
                          + extra + ["-t", "2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                                     "yuv420p", windows_path(p)], timeout=120)
            if how != "by name":
                f.check("loaded successfully" in out, "-video_device_load reads the state (%s)" % how)
            info = probe(p) if os.path.exists(p) else {}
            frames = int(info.get("nb_read_frames", 0) or 0)
            f.check(rc == 0 and info.get("width") == str(w) and info.get("height") == str(h),
                    "Left %s: %sx%s (exit %d), expected %dx%d"
                    % (how, info.get("width"), info.get("height"), rc, w, h))
            frame = frame_at(p, w, h, 1) if frames else None
            if block is None:
                f.check(frame is not None, "Left %s: a frame to look at" % how)
                if frame:
                    check_pattern(f, frame, w, h, blocks, desktop, "Left " + how)
                continue
            got = centre_colour(frame, w, h) if frame else None
            f.check(got is not None and near(got, block[4]),
                    "Left %s shows block %s (got %s)" % (how, block[4], got))

        # A damaged state: ffmpeg's own error, nothing crashes.
        with open(state, "r+b") as s:
            s.seek(40)
            s.write(b"\xff\xff")
        rc, out = run(env, [WINE, ffmpeg, "-hide_banner", "-y", "-f", "dshow", "-video_device_load",
                            windows_path(state), "-i", "video=any", "-t", "1", "-f", "null", "-"])
        f.check(rc != 0 and "Could not load capture filter from file" in out,
                "a damaged state fails with ffmpeg's error (exit %d)" % rc)
        rc, out = run(env, [WINE, ffmpeg, "-hide_banner", "-y", "-f", "dshow", "-i",
                            "video=QVScreenCapture Left", "-t", "1", "-f", "null", "-"])
        s = status(out)
        f.check(rc == 0 and s is not None and s[0] > 0, "the device works in the next run (exit %d)" % rc)
    finally:
        pattern.kill()
        pattern.wait()
        for name in ("Left", "Right"):
            run(env, qvdevice + ["remove", name])

    if f.items:
        print("\n%d check(s) failed" % len(f.items))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
