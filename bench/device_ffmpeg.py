#!/usr/bin/env python3
"""Delivered frames per second at 1920x1080 60 fps: Windows ffmpeg through the
capture device, and ffmpeg's own gdigrab as the peer, in the same run.

Usage: bench/device_ffmpeg.py [--rounds N] [--seconds S] [--out FILE]
                              [--formats PIXFMT,...] [--screen WxH] [--fps N]
                              [--baseline MODULE]
--formats records the device once per ffmpeg pixel format (bgr0, bgr24, yuyv422,
nv12, yuv420p) instead of once in its default; --screen and --fps set the display,
the requested size and the rate (default 1920x1080 at 60). --baseline names another
build of QVScreenCapture.ax (an earlier commit's): each round then also records
through it, registered in place of this build's module for its runs.
Needs a build in build/ (or QV_BUILD_DIR) and Windows ffmpeg from scripts/setup.
Starts its own 1920x1080 display and Wine prefix. "Delivered" is what the source
handed ffmpeg: frame - dup + drop of ffmpeg's last status line, over the seconds.
"""
import argparse
import datetime
import os
import re
import statistics
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WINE = "/usr/lib/wine/wine64"


def load_env(d):
    env = dict(os.environ)
    for line in open(os.path.join(d, "env")):
        m = re.match(r'export (\w+)="?([^"]*)"?$', line.strip())
        if m:
            env[m.group(1)] = m.group(2)
    return env


def delivered(env, args, seconds):
    out = subprocess.run(args, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, timeout=seconds + 120).stdout.decode("utf-8", "replace")
    lines = [l for l in out.replace("\r", "\n").split("\n") if l.startswith("frame=")]
    if not lines:
        return None
    # ffmpeg leaves out dup= and drop= while they are 0.
    f = {}
    for k in ("frame", "dup", "drop"):
        m = re.search(k + r"=\s*(\d+)", lines[-1])
        f[k] = int(m.group(1)) if m else 0
    return (f["frame"] - f["dup"] + f["drop"]) / seconds


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--seconds", type=int, default=10)
    p.add_argument("--out", default=os.path.join(
        ROOT, "bench", "results", datetime.date.today().isoformat() + "-device-ffmpeg.md"))
    p.add_argument("--formats", default="")
    p.add_argument("--screen", default="1920x1080")
    p.add_argument("--fps", default="60")
    p.add_argument("--baseline", default="")
    a = p.parse_args()
    build = os.environ.get("QV_BUILD_DIR", os.path.join(ROOT, "build"))
    ffmpeg = os.path.join(ROOT, ".cache", "ffmpeg", "win32-x64", "ffmpeg.exe")
    envdir = os.path.join(build, "bench-device-env")
    subprocess.run([os.path.join(ROOT, "scripts", "testenv"), "start", envdir, "-screen", "0",
                    a.screen + "x24"], check=True, stdout=subprocess.DEVNULL)
    try:
        env = load_env(envdir)
        module = os.path.join(build, "bin", "QVScreenCapture.ax")
        registered = [None]

        def register(path):
            if registered[0] != path:
                subprocess.run([WINE, "regsvr32", "/s", path], env=env, check=True)
                registered[0] = path
        register(module)
        subprocess.run([WINE, os.path.join(build, "bin", "qvdevice.exe"), "reset"], env=env,
                       stdout=subprocess.DEVNULL)
        t = str(a.seconds)
        def device(pixfmt):
            return ([WINE, ffmpeg, "-hide_banner", "-y", "-f", "dshow", "-rtbufsize", "1000M",
                     "-video_size", a.screen, "-framerate", a.fps]
                    + (["-pixel_format", pixfmt] if pixfmt else [])
                    + ["-i", "video=QVScreenCapture Desktop", "-t", t, "-f", "null", "-"])
        runs = {}
        modules = {}
        for pixfmt in (a.formats.split(",") if a.formats else [""]):
            name = "device " + pixfmt if pixfmt else "device"
            if a.baseline:
                runs[name + " (baseline)"] = device(pixfmt)
                modules[name + " (baseline)"] = os.path.abspath(a.baseline)
            runs[name] = device(pixfmt)
            modules[name] = module
        runs["gdigrab"] = [WINE, ffmpeg, "-hide_banner", "-y", "-f", "gdigrab", "-framerate", a.fps,
                           "-video_size", a.screen, "-i", "desktop", "-t", t, "-f", "null", "-"]
        results = {k: [] for k in runs}
        # Interleaved, so both see the same machine load.
        for _ in range(a.rounds):
            for name, args in runs.items():
                if name in modules:
                    register(modules[name])
                fps = delivered(env, args, a.seconds)
                results[name].append(fps if fps is not None else 0.0)
                print("%-14s %.2f fps" % (name, results[name][-1]), flush=True)
    finally:
        subprocess.run([os.path.join(ROOT, "scripts", "testenv"), "stop", envdir])
    dev = min(statistics.median(v) for k, v in results.items() if k != "gdigrab")
    gdi = statistics.median(results["gdigrab"])
    load = os.getloadavg()[0]
    w, h = a.screen.split("x")
    lines = ["# Delivered fps at %sx%s, %s fps requested: capture device vs gdigrab" % (w, h, a.fps), "",
             "Windows ffmpeg 4.1 under Wine 8, Xvfb %sx24, %d rounds of %d s, output -f null;"
             % (a.screen, a.rounds, a.seconds),
             "load average %.1f at the end (the machine is shared)." % load, "",
             "| source | rounds (fps) | median fps | ratio to gdigrab | ratio to baseline |",
             "|---|---|---|---|---|"]
    for name in runs:
        med = statistics.median(results[name])
        base = statistics.median(results[name + " (baseline)"]) if name + " (baseline)" in results else 0
        lines.append("| %s | %s | %.2f | %.2f | %s |" % (name, ", ".join("%.2f" % v for v in results[name]), med,
                                                        med / gdi if gdi else 0,
                                                        "%.2f" % (med / base) if base else "-"))
    if a.baseline:
        lines += ["", "baseline: %s" % os.path.abspath(a.baseline)]
    lines += ["", "delivered = frame - dup + drop of ffmpeg's last status line, over the seconds."]
    os.makedirs(os.path.dirname(a.out), exist_ok=True)
    with open(a.out, "w") as f:
        f.write("\n".join(lines) + "\n")
    print("\n".join(lines))
    print("written: " + a.out)
    return 0 if dev and gdi else 1


if __name__ == "__main__":
    sys.exit(main())
