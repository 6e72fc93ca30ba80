#!/usr/bin/env python3
"""Delivered frames per second at 1920x1080 60 fps: Windows ffmpeg through the
capture device, and ffmpeg's own gdigrab as the peer, in the same run.

Usage: bench/device_ffmpeg.py [--rounds N] [--seconds S] [--out FILE]
                              [--formats PIXFMT,...] [--screen WxH] [--fps N]
                              [--baseline MODULE] [--cursor on|off]
                              [--states natural,tuned]
--formats records the device once per ffmpeg pixel format (bgr0, bgr24, yuyv422,
nv12, yuv420p) instead of once in its default; --screen and --fps set the display,
the requested size and the rate (default 1920x1080 at 60). --baseline names another
build of QVScreenCapture.ax (an earlier commit's): each round then also records
through it, registered in place of this build's module for its runs.
--cursor sets the pointer on both sides alike (the device's setting and gdigrab's
-draw_mouse; default off). --states runs every round once per malloc state of Wine
(natural: GLIBC_TUNABLES unset, as users run it; tuned: the trim and mmap thresholds
raised, see wine-notes), since one state alone can flip the comparison.
Needs a build in build/ (or QV_BUILD_DIR) and Windows ffmpeg from scripts/setup.
Starts its own 1920x1080 display and Wine prefix. "Delivered" is what the source
handed ffmpeg: frame - dup + drop of ffmpeg's last status line, over the seconds.
CPU is ffmpeg's own account of its process (-benchmark: user + system, start-up
included) per delivered frame, and the X server's CPU over the same run per frame.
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
TUNABLES = {
    "natural": None,
    "tuned": "glibc.malloc.trim_threshold=1000000000:glibc.malloc.mmap_threshold=1000000000",
}


def load_env(d):
    env = dict(os.environ)
    for line in open(os.path.join(d, "env")):
        m = re.match(r'export (\w+)="?([^"]*)"?$', line.strip())
        if m:
            env[m.group(1)] = m.group(2)
    return env


def cpu_ticks(pid):
    """User + system clock ticks of a Linux process, or None."""
    try:
        fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])
    except (OSError, ValueError, IndexError):
        return None


def delivered(env, args, seconds, xvfb_pid):
    """(delivered fps, ffmpeg CPU ms per frame, X server CPU ms per frame); None fields when unknown."""
    x0 = cpu_ticks(xvfb_pid)
    out = subprocess.run(args, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, timeout=seconds + 120).stdout.decode("utf-8", "replace")
    x1 = cpu_ticks(xvfb_pid)
    lines = [l for l in out.replace("\r", "\n").split("\n") if l.startswith("frame=")]
    if not lines:
        return None, None, None
    # ffmpeg leaves out dup= and drop= while they are 0.
    f = {}
    for k in ("frame", "dup", "drop"):
        m = re.search(k + r"=\s*(\d+)", lines[-1])
        f[k] = int(m.group(1)) if m else 0
    frames = f["frame"] - f["dup"] + f["drop"]
    if frames <= 0:
        return 0.0, None, None
    m = re.search(r"bench: utime=([0-9.]+)s stime=([0-9.]+)s", out)
    cpu = (float(m.group(1)) + float(m.group(2))) * 1000.0 / frames if m else None
    hz = os.sysconf("SC_CLK_TCK")
    xcpu = (x1 - x0) * 1000.0 / hz / frames if x0 is not None and x1 is not None else None
    return frames / seconds, cpu, xcpu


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
    p.add_argument("--cursor", choices=("on", "off"), default="off")
    p.add_argument("--states", default="natural,tuned")
    a = p.parse_args()
    states = a.states.split(",")
    if not states or any(s not in TUNABLES for s in states):
        p.error("--states takes natural, tuned or both, comma-separated")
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
        qvdevice = os.path.join(build, "bin", "qvdevice.exe")
        subprocess.run([WINE, qvdevice, "reset"], env=env, stdout=subprocess.DEVNULL)
        subprocess.run([WINE, qvdevice, "set", "cursor", a.cursor], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        xvfb_pid = int(env.get("XVFB_PID", "0"))
        t = str(a.seconds)
        def device(pixfmt):
            return ([WINE, ffmpeg, "-hide_banner", "-benchmark", "-y", "-f", "dshow", "-rtbufsize", "1000M",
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
        runs["gdigrab"] = [WINE, ffmpeg, "-hide_banner", "-benchmark", "-y", "-f", "gdigrab",
                           "-framerate", a.fps, "-draw_mouse", "1" if a.cursor == "on" else "0",
                           "-video_size", a.screen, "-i", "desktop", "-t", t, "-f", "null", "-"]
        # results[state][name]: one (fps, cpu, xcpu) per round.
        results = {s: {k: [] for k in runs} for s in states}
        # Interleaved, so every source and state sees the same machine load.
        for _ in range(a.rounds):
            for state in states:
                run_env = dict(env)
                run_env.pop("GLIBC_TUNABLES", None)
                if TUNABLES[state]:
                    run_env["GLIBC_TUNABLES"] = TUNABLES[state]
                for name, args in runs.items():
                    if name in modules:
                        register(modules[name])
                    fps, cpu, xcpu = delivered(run_env, args, a.seconds, xvfb_pid)
                    results[state][name].append((fps or 0.0, cpu, xcpu))
                    print("%-8s %-14s %.2f fps, CPU %s ms/frame, X %s ms/frame" % (
                        state, name, fps or 0.0, "%.2f" % cpu if cpu is not None else "-",
                        "%.2f" % xcpu if xcpu is not None else "-"), flush=True)
    finally:
        subprocess.run([os.path.join(ROOT, "scripts", "testenv"), "stop", envdir])

    def med(values, i):
        v = [r[i] for r in values if r[i] is not None]
        return statistics.median(v) if v else None

    def ratio(x, y):
        return "%.2f" % (x / y) if x is not None and y else "-"

    def fmt(x):
        return "%.2f" % x if x is not None else "-"
    ok = True
    load = os.getloadavg()[0]
    w, h = a.screen.split("x")
    lines = ["# Delivered fps at %sx%s, %s fps requested: capture device vs gdigrab" % (w, h, a.fps), "",
             "Windows ffmpeg 4.1 under Wine 8, Xvfb %sx24, %d rounds of %d s, output -f null;"
             % (a.screen, a.rounds, a.seconds),
             "pointer drawn on %s (the device's cursor setting, gdigrab's -draw_mouse %s);"
             % ("both sides" if a.cursor == "on" else "neither side", "1" if a.cursor == "on" else "0"),
             "load average %.1f at the end (the machine is shared)." % load]
    for state in states:
        res = results[state]
        gdi_fps, gdi_cpu = med(res["gdigrab"], 0), med(res["gdigrab"], 1)
        ok = ok and bool(gdi_fps) and all(med(v, 0) for k, v in res.items() if k != "gdigrab")
        lines += ["", "## %s malloc state (GLIBC_TUNABLES %s)" % (state, TUNABLES[state] or "unset"), "",
                  "| source | rounds (fps) | median fps | CPU ms/frame | X server ms/frame "
                  "| fps to gdigrab | CPU to gdigrab | fps to baseline |",
                  "|---|---|---|---|---|---|---|---|"]
        for name in runs:
            fps, cpu, xcpu = med(res[name], 0), med(res[name], 1), med(res[name], 2)
            base = med(res[name + " (baseline)"], 0) if name + " (baseline)" in res else None
            lines.append("| %s | %s | %s | %s | %s | %s | %s | %s |" % (
                name, ", ".join("%.2f" % r[0] for r in res[name]), fmt(fps), fmt(cpu), fmt(xcpu),
                ratio(fps, gdi_fps), ratio(cpu, gdi_cpu), ratio(fps, base)))
    if a.baseline:
        lines += ["", "baseline: %s" % os.path.abspath(a.baseline)]
    lines += ["", "delivered = frame - dup + drop of ffmpeg's last status line, over the seconds;",
              "CPU = ffmpeg's -benchmark user + system time (its whole process: the device runs inside it)",
              "per delivered frame; X server = Xvfb's user + system time over the run per delivered frame."]
    os.makedirs(os.path.dirname(a.out), exist_ok=True)
    with open(a.out, "w") as f:
        f.write("\n".join(lines) + "\n")
    print("\n".join(lines))
    print("written: " + a.out)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
