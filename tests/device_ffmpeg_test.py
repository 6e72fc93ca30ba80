#!/usr/bin/env python3
"""The capture device with the real client: Windows ffmpeg under Wine.

Usage: device_ffmpeg_test.py BIN_DIR FFMPEG_EXE [--yuv FMT,...]
(QV_TESTENV names the environment)

Registers the module in the test prefix, lists the device and its options, records
ten seconds at several sizes, rates and pixel formats to H.264 MP4 over a painted
colour grid, and checks each file with Debian's ffprobe and ffmpeg: its frame count
and duration, what the device delivered by ffmpeg's own count, and a frame's colours
at every block of the grid. Then five seconds in each YUV format the device offers
(--yuv chooses which of yuyv422, nv12 and yuv420p; all by default), encoded
losslessly so that the colours read back within 3 levels of the grid's: what is
left is the device's conversion and ffmpeg's own back to RGB. An out-of-range
request must fail with ffmpeg's error and leave the device working. Exit 77 when
Windows ffmpeg is not installed.
"""
import os
import re
import subprocess
import sys
import time

# The Wine of the programs under test: QV_WINE names the 32-bit one for a 32-bit run.
WINE = os.environ.get("QV_WINE", "/usr/lib/wine/wine64")
DEVICE = "QVScreenCapture Desktop"
SECONDS = 10
TOLERANCE = 56  # per channel, after H.264 4:2:0 at its edges
YUV_SECONDS = 5
YUV_TOLERANCE = 3  # per channel: BT.601 there and back, lossless in between
YUV_FORMATS = ("yuyv422", "nv12", "yuv420p")


def load_env():
    env = dict(os.environ)
    with open(os.path.join(os.environ["QV_TESTENV"], "env")) as f:
        for line in f:
            m = re.match(r'export (\w+)="?([^"]*)"?$', line.strip())
            if m:
                env[m.group(1)] = m.group(2)
    return env


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Failures:
    def __init__(self):
        self.items = []

    def check(self, ok, what):
        print(("ok   " if ok else "FAIL ") + what, flush=True)
        if not ok:
            self.items.append(what)


def run(env, args, timeout=120):
    p = subprocess.run(args, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, timeout=timeout)
    return p.returncode, p.stdout.decode("utf-8", "replace").replace("\r", "\n")


def status(output):
    """frame, dup, drop of ffmpeg's last status line."""
    lines = [l for l in output.split("\n") if l.startswith("frame=")]
    if not lines:
        return None
    last = lines[-1]
    def field(name):
        m = re.search(name + r"=\s*(\d+)", last)
        return int(m.group(1)) if m else 0
    return field("frame"), field("dup"), field("drop")


def probe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                          "-show_entries", "stream=nb_read_frames,width,height,codec_name:format=duration",
                          "-of", "default=nw=1", path], stdout=subprocess.PIPE).stdout.decode()
    values = dict(l.split("=", 1) for l in out.split() if "=" in l)
    return values


def frame_at(path, width, height, second, exact=False):
    # exact: swscale's accurate rounding, so the way back to RGB adds at most a level.
    flags = ["-sws_flags", "accurate_rnd+full_chroma_int+bitexact"] if exact else []
    raw = subprocess.run(["ffmpeg", "-v", "error", "-ss", str(second), "-i", path, "-frames:v", "1"]
                         + flags + ["-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         stdout=subprocess.PIPE).stdout
    return raw if len(raw) == width * height * 3 else None


def check_pattern(f, frame, width, height, blocks, desktop, what, tolerance=TOLERANCE):
    """Every block's middle, mapped to the output size, shows the block's colour."""
    dw, dh = desktop
    bad = []
    for (l, t, r, b, colour) in blocks:
        x = ((l + r) // 2) * width // dw
        y = ((t + b) // 2) * height // dh
        i = (y * width + x) * 3
        got = tuple(frame[i:i + 3])
        want = (int(colour[0:2], 16), int(colour[2:4], 16), int(colour[4:6], 16))
        if max(abs(a - c) for a, c in zip(got, want)) > tolerance:
            bad.append("at (%d, %d): %02X%02X%02X, expected %s" % (x, y, got[0], got[1], got[2], colour))
    f.check(not bad, what + ": pattern upright, unsheared, right colours" +
            ("" if not bad else " -- " + "; ".join(bad[:4])))


def record(env, ffmpeg, path, width, height, rate, pixfmt, seconds=SECONDS, lossless=False):
    """ffmpeg's output, its last status (or None when it failed) and the file's probe."""
    if os.path.exists(path):
        os.remove(path)
    args = [WINE, ffmpeg, "-hide_banner", "-y", "-f", "dshow", "-rtbufsize", "1000M",
            "-video_size", "%dx%d" % (width, height), "-framerate", str(rate)]
    if pixfmt:
        args += ["-pixel_format", pixfmt]
    # 4:2:0 needs even sizes; an odd size keeps every pixel in 4:4:4. Two encoder
    # threads leave the machine's other cores to the capture.
    chroma = "yuv420p" if width % 2 == 0 and height % 2 == 0 else "yuv444p"
    args += ["-i", "video=" + DEVICE, "-t", str(seconds), "-c:v", "libx264", "-preset",
             "ultrafast", "-threads", "2", "-pix_fmt", chroma]
    if lossless:
        args += ["-qp", "0"]
    args += [windows_path(path)]
    rc, out = run(env, args, timeout=300)
    s = status(out) if rc == 0 else None
    info = probe(path) if os.path.exists(path) else {}
    return out, s, info


def main():
    bin_dir, ffmpeg = sys.argv[1], sys.argv[2]
    yuv_formats = YUV_FORMATS
    if len(sys.argv) == 5 and sys.argv[3] == "--yuv":
        yuv_formats = tuple(sys.argv[4].split(","))
    elif len(sys.argv) != 3 or any(v not in YUV_FORMATS for v in yuv_formats):
        print("usage: device_ffmpeg_test.py BIN_DIR FFMPEG_EXE [--yuv %s]" % ",".join(YUV_FORMATS))
        return 2
    if not os.path.isfile(ffmpeg):
        print("skip: Windows ffmpeg not installed at %s (scripts/setup installs it)" % ffmpeg)
        return 77
    env = load_env()
    f = Failures()
    out_dir = os.path.join(os.environ["QV_TESTENV"], "device-ffmpeg")
    os.makedirs(out_dir, exist_ok=True)
    module = os.path.join(bin_dir, "QVScreenCapture.ax")
    qvdevice = os.path.join(bin_dir, "qvdevice.exe")

    rc, out = run(env, [WINE, "regsvr32", "/s", module])
    f.check(rc == 0, "regsvr32 registers the module (exit %d)" % rc)
    run(env, [WINE, qvdevice, "reset"])

    rc, out = run(env, [WINE, ffmpeg, "-hide_banner", "-f", "dshow", "-list_devices", "true", "-i", "dummy"])
    video = out.split("DirectShow audio devices")[0]
    f.check('"%s"' % DEVICE in video, "-list_devices shows the device as video")
    print("\n".join(l for l in out.split("\n") if "dshow" in l), flush=True)

    rc, out = run(env, [WINE, ffmpeg, "-hide_banner", "-f", "dshow", "-list_options", "true",
                        "-i", "video=" + DEVICE])
    for fmt in ("bgr0", "bgr24") + YUV_FORMATS:
        line = "pixel_format=%s  min s=64x36 fps=1 max s=7680x4320 fps=100" % fmt
        f.check(line in out, "-list_options shows " + line)
    print("\n".join(l for l in out.split("\n") if "dshow" in l), flush=True)

    pattern = subprocess.Popen([WINE, os.path.join(bin_dir, "device_pattern.exe"), "600"], env=env,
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
    desktop = (max(b[2] for b in blocks), max(b[3] for b in blocks)) if blocks else (1, 1)

    # size, rate, ffmpeg pixel format (None: the device's default)
    cases = [(1280, 720, 30, None), (1920, 1080, 60, None), (1366, 768, 30, "bgr24"),
             (1281, 721, 30, "bgr24")]
    # The YUV formats: unscaled at the desktop's size, scaled down, and at a size
    # whose rows are no multiple of 4 bytes in any layout.
    yuv_cases = {"yuyv422": (1920, 1080, 30), "nv12": (1280, 720, 30), "yuv420p": (1366, 768, 30)}
    figures = []
    try:
        for pixfmt in yuv_formats:
            width, height, rate = yuv_cases[pixfmt]
            what = "%dx%d at %d fps %s" % (width, height, rate, pixfmt)
            path = os.path.join(out_dir, "device-%s-%dx%d.mp4" % (pixfmt, width, height))
            expected = rate * YUV_SECONDS
            for attempt in range(2):
                out, s, info = record(env, ffmpeg, path, width, height, rate, pixfmt,
                                      seconds=YUV_SECONDS, lossless=True)
                delivered = s[0] - s[1] + s[2] if s else 0
                if abs(delivered - expected) <= 6:
                    break
                print("note %s: the device delivered %d in attempt %d, recording again"
                      % (what, delivered, attempt + 1), flush=True)
            frames = int(info.get("nb_read_frames", 0) or 0)
            duration = float(info.get("duration", 0) or 0)
            f.check(s is not None, what + ": ffmpeg ends well and prints its status")
            raw = [l for l in out.split("\n") if "Video: rawvideo" in l]
            f.check(bool(raw) and (", %s, " % pixfmt) in raw[0],
                    what + ": ffmpeg reads the device's stream as " + pixfmt +
                    (" -- " + raw[0].strip() if raw else ""))
            f.check(abs(frames - expected) <= max(3, expected // 100),
                    what + ": %d frames in the file, expected %d" % (frames, expected))
            f.check(abs(duration - YUV_SECONDS) <= 0.1, what + ": %.3f s in the file" % duration)
            f.check(info.get("width") == str(width) and info.get("height") == str(height),
                    what + ": the file is %sx%s" % (info.get("width"), info.get("height")))
            if s:
                figures.append((what, frames, duration, s, delivered / YUV_SECONDS))
                f.check(abs(delivered - expected) <= 6,
                        what + ": the device delivered %d (frame=%d dup=%d drop=%d), expected %d"
                        % (delivered, s[0], s[1], s[2], expected))
            frame = frame_at(path, width, height, YUV_SECONDS / 2, exact=True) if frames else None
            f.check(frame is not None, what + ": a frame can be read back")
            if frame is not None:
                check_pattern(f, frame, width, height, blocks, desktop, what, YUV_TOLERANCE)

        for width, height, rate, pixfmt in cases:
            what = "%dx%d at %d fps%s" % (width, height, rate, " " + pixfmt if pixfmt else "")
            path = os.path.join(out_dir, "device-%dx%d-%d.mp4" % (width, height, rate))
            # The device must keep 30 fps in its default format; elsewhere the grab of
            # the full-HD desktop under Wine (24-bit conversion, 60 fps) is the limit
            # on a loaded machine: the figure is reported, and only a collapse fails.
            strict = rate == 30 and pixfmt is None
            # A load spike of the shared machine can take a recording's delivery down
            # for a while: a strict case gets one more recording, never a looser bound.
            for attempt in range(2 if strict else 1):
                out, s, info = record(env, ffmpeg, path, width, height, rate, pixfmt)
                delivered = s[0] - s[1] + s[2] if s else 0
                if not strict or abs(delivered - rate * SECONDS) <= 6:
                    break
                print("note %s: the device delivered %d in attempt %d, recording again"
                      % (what, delivered, attempt + 1), flush=True)
            frames = int(info.get("nb_read_frames", 0) or 0)
            duration = float(info.get("duration", 0) or 0)
            expected = rate * SECONDS
            f.check(s is not None, what + ": ffmpeg ends well and prints its status")
            f.check(abs(frames - expected) <= max(3, expected // 100),
                    what + ": %d frames in the file, expected %d" % (frames, expected))
            f.check(abs(duration - SECONDS) <= 0.1, what + ": %.3f s in the file" % duration)
            f.check(info.get("width") == str(width) and info.get("height") == str(height),
                    what + ": the file is %sx%s" % (info.get("width"), info.get("height")))
            if s:
                figures.append((what, frames, duration, s, delivered / SECONDS))
                if strict:
                    f.check(abs(delivered - expected) <= 6,
                            what + ": the device delivered %d (frame=%d dup=%d drop=%d), expected %d"
                            % (delivered, s[0], s[1], s[2], expected))
                else:
                    f.check(expected // 3 <= delivered <= expected + 6,
                            what + ": the device delivered %d (frame=%d dup=%d drop=%d)"
                            % (delivered, s[0], s[1], s[2]))
            frame = frame_at(path, width, height, SECONDS / 2) if frames else None
            f.check(frame is not None, what + ": a frame can be read back")
            if frame is not None:
                check_pattern(f, frame, width, height, blocks, desktop, what)

        # Out of range: ffmpeg's own error, and the device works in the next run.
        for option, value in (("-video_size", "100000x100000"), ("-framerate", "500")):
            args = [WINE, ffmpeg, "-hide_banner", "-y", "-f", "dshow", option, value,
                    "-i", "video=" + DEVICE, "-t", "1", "-f", "null", "-"]
            rc, out = run(env, args)
            f.check(rc != 0 and "Could not set video options" in out,
                    "%s %s fails with ffmpeg's error (exit %d)" % (option, value, rc))
        rc, out = run(env, [WINE, ffmpeg, "-hide_banner", "-y", "-f", "dshow", "-video_size", "640x360",
                            "-framerate", "30", "-i", "video=" + DEVICE, "-t", "2", "-f", "null", "-"])
        s = status(out)
        f.check(rc == 0 and s is not None and s[0] >= 55,
                "the device works in the next run (exit %d, %s)" % (rc, s))
    finally:
        pattern.kill()
        pattern.wait()

    print("\nfigures: recording, frames in file, duration, ffmpeg frame/dup/drop, delivered fps")
    for what, frames, duration, s, fps in figures:
        print("  %-28s %5d  %6.3f s  frame=%d dup=%d drop=%d  %.2f fps" % (what, frames, duration, s[0], s[1], s[2], fps))
    if f.items:
        print("\n%d check(s) failed" % len(f.items))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
