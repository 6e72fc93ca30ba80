#!/usr/bin/env python3
"""The capture device's property page on the X server, and opened by ffmpeg.

Usage: device_page_screen_test.py BIN_DIR FFMPEG_EXE ARTIFACT_DIR   (QV_TESTENV names
the environment)

Shows the page in a window of device_page_show.exe, photographs the window from the
X server with Debian's ffmpeg (x11grab) into ARTIFACT_DIR/property-page.png, and
checks that the picture is the painted page: mostly the dialog's face colour with
dark text on it, not an empty or black rectangle. The same with a refused value
(property-page-refused.png): the message adds dark pixels to the page. Then runs
Windows ffmpeg with -show_video_device_dialog true, which opens the device's pages
in the system's property frame and waits for the user: the frame must appear
(ffmpeg-dialog.png); keys typed with xdotool give it a bad frame rate and OK, which
must leave it open with the message (ffmpeg-dialog-refused.png); then a good rate
and size and OK, after which ffmpeg must record at that size and rate.
Exit 77 when Windows ffmpeg is not installed; the page parts run without it.
"""
import os
import re
import shutil
import subprocess
import sys
import time

WINE = os.environ.get("QV_WINE", "/usr/lib/wine/wine64")
DEVICE = "QVScreenCapture Desktop"


def load_env():
    env = dict(os.environ)
    with open(os.path.join(os.environ["QV_TESTENV"], "env")) as f:
        for line in f:
            m = re.match(r'export (\w+)="?([^"]*)"?$', line.strip())
            if m:
                env[m.group(1)] = m.group(2)
    return env


class Failures:
    def __init__(self):
        self.items = []

    def check(self, ok, what):
        print(("ok   " if ok else "FAIL ") + what, flush=True)
        if not ok:
            self.items.append(what)


def grab(env, path, left=0, top=0, width=None, height=None):
    """A PNG of a rectangle of the X screen (the whole screen without a size)."""
    args = ["ffmpeg", "-v", "error", "-y", "-f", "x11grab"]
    if width:
        args += ["-video_size", "%dx%d" % (width, height)]
    args += ["-i", "%s+%d,%d" % (env["DISPLAY"], left, top), "-frames:v", "1", path]
    return subprocess.run(args, env=env, stdin=subprocess.DEVNULL).returncode == 0


def pixels(path):
    """The picture as (width, height, rgb bytes)."""
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "stream=width,height", "-of", "csv=p=0", path],
                         stdout=subprocess.PIPE).stdout.decode().strip()
    width, height = (int(v) for v in out.split(","))
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt",
                          "rgb24", "-"], stdout=subprocess.PIPE).stdout
    return width, height, raw


def page_figures(path):
    """Shares of the picture in its most common colour, of dark (text) pixels and of
    red (refusal) pixels, and its size."""
    width, height, raw = pixels(path)
    count = max(width * height, 1)
    colours = {}
    dark = red = 0
    for i in range(0, len(raw) - 2, 3):
        rgb = raw[i:i + 3]
        colours[rgb] = colours.get(rgb, 0) + 1
        if max(rgb) < 96:
            dark += 1
        if rgb[0] > 128 and rgb[1] < 64 and rgb[2] < 64:
            red += 1
    face = max(colours.values()) if colours else 0
    return face / count, dark / count, red / count, (width, height)


def show_page(env, bin_dir, artifacts, name, extra, f):
    """Runs device_page_show, photographs its window; the figures of the picture."""
    exe = os.path.join(bin_dir, "device_page_show.exe")
    p = subprocess.Popen([WINE, exe] + extra, env=env, stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    line = ""
    deadline = time.time() + 120
    while time.time() < deadline:
        line = p.stdout.readline().decode("utf-8", "replace").strip()
        if not line or line.startswith("ready"):
            break
        print("  " + line, flush=True)
    figures = None
    if line.startswith("ready"):
        left, top, right, bottom = (int(v) for v in line.split()[1:5])
        path = os.path.join(artifacts, name)
        if grab(env, path, left, top, right - left, bottom - top):
            figures = page_figures(path)
    else:
        f.check(False, "%s: device_page_show said %r" % (name, line))
    p.stdin.close()
    try:
        rc = p.wait(timeout=60)
    except subprocess.TimeoutExpired:
        p.kill()
        rc = -1
    f.check(rc == 0, "%s: device_page_show closes the page and exits (status %d)" % (name, rc))
    return figures


def windows(env):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "."], env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.decode()
    return set(out.split())


def window_name(env, window):
    return subprocess.run(["xdotool", "getwindowname", window], env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL).stdout.decode().strip()


def window_geometry(env, window):
    """left, top, width, height of an X window; the whole screen when unknown."""
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.decode()
    values = dict(l.split("=", 1) for l in out.split() if "=" in l)
    try:
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])
    except (KeyError, ValueError):
        return 0, 0, None, None


def xdotool(env, *args):
    """False when xdotool failed or hung (a lost window, no focus)."""
    try:
        return subprocess.run(["xdotool"] + list(args), env=env, stderr=subprocess.DEVNULL,
                              timeout=30).returncode == 0
    except subprocess.TimeoutExpired:
        return False


def keys(env, window, *sequence):
    """Types into an X window: ("key", "alt+s") or ("type", "640") steps."""
    for kind, what in sequence:
        xdotool(env, kind, "--window", window, what)
        time.sleep(0.2)


def ffmpeg_dialog(env, bin_dir, ffmpeg, artifacts, f):
    module = os.path.join(bin_dir, "QVScreenCapture.ax")
    qvdevice = [WINE, os.path.join(bin_dir, "qvdevice.exe"), "reset"]
    rc = subprocess.run([WINE, "regsvr32", "/s", module], env=env,
                        stdin=subprocess.DEVNULL).returncode
    f.check(rc == 0, "regsvr32 registers the module (exit %d)" % rc)
    subprocess.run(qvdevice, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    before = windows(env)
    p = subprocess.Popen([WINE, ffmpeg, "-hide_banner", "-f", "dshow", "-show_video_device_dialog",
                          "true", "-i", "video=" + DEVICE, "-frames:v", "5", "-f", "null", "-"],
                         env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT)
    frame = None
    deadline = time.time() + 60
    while time.time() < deadline and p.poll() is None and frame is None:
        time.sleep(0.5)
        for w in windows(env) - before:
            name = window_name(env, w)
            if name and "ffmpeg" not in name.lower():
                frame = (w, name)
    f.check(frame is not None, "ffmpeg opens the device's property frame%s"
            % (" (%r)" % frame[1] if frame else ""))
    if frame:
        w = frame[0]
        time.sleep(1.5)  # let it paint
        geometry = window_geometry(env, w)
        f.check(grab(env, os.path.join(artifacts, "ffmpeg-dialog.png"), *geometry),
                "the frame is photographed")
        xdotool(env, "windowfocus", "--sync", w)
        # OK with a bad rate: refused, the frame stays open with the message.
        keys(env, w, ("key", "alt+f"), ("type", "fast"), ("key", "Return"))
        time.sleep(1.5)
        f.check(w in windows(env) and p.poll() is None,
                "OK with a bad frame rate keeps the frame open")
        refused = os.path.join(artifacts, "ffmpeg-dialog-refused.png")
        if grab(env, refused, *geometry):
            f.check(page_figures(refused)[2] > 0.001, "the frame shows the refusal in red")
        # Then a good rate and size, and OK: ffmpeg opens the device with them.
        keys(env, w, ("key", "alt+f"), ("type", "25"), ("key", "alt+s"), ("type", "640"),
             ("key", "Tab"), ("type", "360"), ("key", "Return"))
    try:
        out, _ = p.communicate(timeout=120)
    except subprocess.TimeoutExpired:
        p.kill()
        out, _ = p.communicate()
    text = out.decode("utf-8", "replace").replace("\r", "\n")
    print("\n".join(l for l in text.split("\n") if l.strip())[-1500:], flush=True)
    f.check(p.returncode == 0 and re.search(r"frame=\s*5\b", text) is not None,
            "after the frame closes ffmpeg records from the device (exit %s)" % p.returncode)
    f.check(re.search(r"Stream #0:0: Video: rawvideo, bgr0, 640x360, 25 fps", text) is not None,
            "ffmpeg gets the size and rate applied in the frame: 640x360 at 25 fps")
    subprocess.run(qvdevice, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)


def main():
    bin_dir, ffmpeg, artifacts = sys.argv[1], sys.argv[2], sys.argv[3]
    env = load_env()
    os.makedirs(artifacts, exist_ok=True)
    f = Failures()
    if not shutil.which("xdotool"):
        print("note: xdotool is missing (scripts/setup installs it); the ffmpeg part is skipped")

    plain = show_page(env, bin_dir, artifacts, "property-page.png", [], f)
    if plain:
        face, dark, red, size = plain
        print("  property-page.png: %dx%d, %.1f%% face colour, %.2f%% dark" %
              (size[0], size[1], face * 100, dark * 100), flush=True)
        f.check(size[0] > 300 and size[1] > 200, "the page's window is a few hundred pixels a side")
        # A painted dialog: one face colour under most of it, text and frames on
        # top. An unpainted window is one colour; black is no dialog at all.
        f.check(0.4 < face < 0.97, "the picture is mostly the dialog's face with controls on it")
        f.check(dark > 0.005, "the picture shows text")
        f.check(red == 0, "nothing is shown as refused on a page just opened")
    refused = show_page(env, bin_dir, artifacts, "property-page-refused.png", ["--refuse"], f)
    if plain and refused:
        f.check(refused[2] > 0.001, "the refused value's message is shown in red (%.2f%% of the "
                "picture)" % (refused[2] * 100))

    skipped = False
    if not os.path.isfile(ffmpeg) or not shutil.which("xdotool"):
        print("skip: ffmpeg's dialog needs Windows ffmpeg at %s and xdotool" % ffmpeg)
        skipped = True
    else:
        ffmpeg_dialog(env, bin_dir, ffmpeg, artifacts, f)

    print("pictures in %s" % artifacts)
    if f.items:
        print("%d failure(s)" % len(f.items))
        return 1
    return 77 if skipped else 0


if __name__ == "__main__":
    sys.exit(main())
