#!/usr/bin/env python3
"""The setup as Windows users and administrators run it, under Wine.

Usage: installer_test.py SETUP BUILD_DIR SOURCE_DIR VERSION ARTIFACTS
(QV_TESTENV names the test display; each case group makes a Wine prefix of its own.)

What a case expects is derived from the build: the files from the builds' lists of
shipped files and their staged copies, the registration from what the staged modules
register themselves with regsvr32 in the same prefix, the exit codes from
installer/exit_codes.nsh, the version from CMake. Registry and files are compared
against snapshots taken before the install.

64-bit Windows (a wow64 prefix): a cancelled setup changes nothing; a first install
whose module does not register is taken out again; a silent install
into a folder with spaces and non-ASCII letters; what it installs and registers;
both ffmpegs list and record the device from the installed files; both qvdevice
doctors say ok; the Start-menu entries, "Device settings" opening the property page
(photographed); the "Installed apps" entry. Then with settings and added devices: an
upgrade to another version, a repair, a refused downgrade, a refused other folder,
a file that cannot be written, a deleted module repaired, a module held by a running
client (replaced at the restart, exit 3010); uninstall keeping the settings, a
second uninstall, and an install at the default folders uninstalled with a deleted
module and /REMOVESETTINGS, after which nothing of ours is left.
32-bit Windows (a win32 prefix): the 32-bit files alone, registered, recorded from and
uninstalled while a client holds the module (gone after the restart).
Exit 77 when makensis's setup or Windows ffmpeg is missing.
"""
import os
import re
import shutil
import subprocess
import sys
import time

WINE64 = "/usr/lib/wine/wine64"
WINE32 = "/usr/lib/wine/wine"
WINESERVER = "/usr/lib/wine/wineserver"
NAME = "QVScreenCapture"
DEVICE = "QVScreenCapture Desktop"
UNINSTALL_KEY = r"software\microsoft\windows\currentversion\uninstall\qvscreencapture"
RUNONCE_KEY = r"software\microsoft\windows\currentversion\runonce"
RUN_KEY = r"Software\Microsoft\Windows\CurrentVersion\Run"
PENDING_KEY = r"system\currentcontrolset\control\session manager"
# A folder with spaces and letters outside ASCII, as users name them.
ODD_FOLDER = "C:\\Programme für Bildschirm\\Écran QV"
MENU = "ProgramData/Microsoft/Windows/Start Menu/Programs/" + NAME
SHORTCUTS = ("Device settings.lnk", "Check the device.lnk", "README.lnk",
             "Uninstall %s.lnk" % NAME)
# Wine's own changes between two snapshots of any prefix: never ours.
WINE_NOISE = re.compile(r"^(system\\currentcontrolset\\(control\\(video|deviceclasses|class|"
                        r"servicecurrent)|hardware profiles|enum|services)|hardware\\|"
                        r"software\\(wow6432node\\)?microsoft\\windows nt\\currentversion\\"
                        r"networkcards|software\\wine\\|.*\\(muicache|explorer)\b)", re.I)


class Failures:
    def __init__(self):
        self.items = []
        self.started = time.time()

    def check(self, ok, what):
        print("%5.0fs " % (time.time() - self.started) + ("ok   " if ok else "FAIL ") + what,
              flush=True)
        if not ok:
            self.items.append(what)
        return ok


def load_display():
    env = {}
    with open(os.path.join(os.environ["QV_TESTENV"], "env")) as f:
        for line in f:
            m = re.match(r'export (\w+)="?([^"]*)"?$', line.strip())
            if m and m.group(1) == "DISPLAY":
                env["DISPLAY"] = m.group(2)
    return env


def read_exit_codes(path):
    codes = {}
    with open(path) as f:
        for line in f:
            m = re.match(r"!define QV_EXIT_(\w+) (\d+)", line)
            if m:
                codes[m.group(1)] = int(m.group(2))
    return codes


def shipped(list_path):
    """[(name, is_server)] of a build's list of shipped files."""
    files = []
    with open(list_path) as f:
        for line in f:
            name, kind = line.split()[:2]
            files.append((name, kind == "register"))
    return files


def unescape(text):
    """A Wine registry string's text."""
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            n = text[i + 1]
            if n == "x":
                m = re.match(r"[0-9a-fA-F]{1,4}", text[i + 2:])
                out.append(chr(int(m.group(0), 16)))
                i += 2 + len(m.group(0))
                continue
            out.append({"n": "\n", "r": "\r", "t": "\t", "0": "\0"}.get(n, n))
            i += 2
            continue
        out.append(c)
        i += 1
    return "".join(out)


def read_wine_registry(path):
    """{key (lower case): (key as written, {value name (lower): data text})}."""
    keys = {}
    current = None
    pending = ""
    with open(path, encoding="utf-8", errors="replace") as f:
        for raw in f:
            line = pending + raw.rstrip("\n")
            pending = ""
            if line.endswith("\\") and current is not None and not line.startswith("["):
                pending = line[:-1]
                continue
            line = line.strip() if not pending else line
            m = re.match(r"^\[(.*)\](?: \d+)?$", line)
            if m:
                name = unescape(m.group(1))
                current = keys.setdefault(name.lower(), (name, {}))[1]
                continue
            if current is None or not line or line.startswith(("#", ";")):
                continue
            m = re.match(r'^(@|"((?:[^"\\]|\\.)*)")=(.*)$', line)
            if m:
                value = "@" if m.group(1) == "@" else unescape(m.group(2))
                current[value.lower()] = m.group(3)
    return keys


def string_value(data):
    """The text of a REG_SZ or REG_EXPAND_SZ value, else None."""
    m = re.match(r'^(?:str\(2\):)?"(.*)"$', data)
    return unescape(m.group(1)) if m else None


def multi_string(data):
    """The strings of a REG_MULTI_SZ value."""
    m = re.match(r'^str\(7\):"(.*)"$', data or "")
    return [t for t in unescape(m.group(1)).split("\0") if t] if m else []


class Prefix:
    """A Wine prefix of a case group's own, on the test display."""

    def __init__(self, root, display, win32=False):
        self.root = root
        self.win32 = win32
        self.env = dict(os.environ)
        self.env.update(display)
        self.env.update({"WINEPREFIX": os.path.join(root, "prefix"), "WINEDEBUG": "-all",
                         # No Linux menu entries for the Start-menu shortcuts.
                         "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d",
                         # Non-ASCII arguments and file names pass as UTF-8.
                         "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"})
        if win32:
            self.env["WINEARCH"] = "win32"
        self.drive = os.path.join(root, "prefix", "drive_c")

    def boot(self):
        shutil.rmtree(self.root, ignore_errors=True)
        os.makedirs(self.root)
        wine = WINE32 if self.win32 else WINE64
        subprocess.run([wine, "wineboot", "-i"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
        # Without a window manager on the display, Wine draws the windows' frames and
        # titles itself, so that the photographs show them.
        self.run(["reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v", "Managed", "/d", "N",
                  "/f"])
        self.settle()

    def stop(self):
        subprocess.run([WINESERVER, "-k"], env=self.env, stderr=subprocess.DEVNULL)
        subprocess.run([WINESERVER, "-w"], env=self.env, stderr=subprocess.DEVNULL)

    def settle(self):
        """Waits for the prefix's programs and server to end: the registry is on disk."""
        subprocess.run([WINESERVER, "-w"], env=self.env, timeout=120)

    def unix(self, path):
        """The Linux path of a C: path."""
        assert path[:3].upper() == "C:\\", path
        return os.path.join(self.drive, *path[3:].split("\\"))

    def run(self, args, wine=None, timeout=300):
        wine = wine or (WINE32 if self.win32 else WINE64)
        p = subprocess.run([wine] + args, env=self.env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
        return p.returncode, p.stdout.decode("utf-8", "replace").replace("\r", "\n")

    def cmd(self, line, timeout=300):
        """Runs a command line through cmd, as a Windows shell passes it (NSIS wants /D=
        and _?= unquoted); answers its whole exit code and the output."""
        code, out = self.run(["cmd", "/v:on", "/c", line + " & echo qv-exit=!errorlevel!"],
                             timeout=timeout)
        m = re.search(r"qv-exit=(-?\d+)", out)
        return (int(m.group(1)) if m else None), out

    def registry(self):
        self.settle()
        keys = {}
        for name, root in (("system.reg", "hklm"), ("user.reg", "hkcu")):
            for key, (written, values) in read_wine_registry(
                    os.path.join(self.root, "prefix", name)).items():
                keys[root + "\\" + key] = (root + "\\" + written, values)
        return keys

    def files(self):
        """{path relative to C: (lower case): size}, Wine's own folders left out."""
        found = {}
        for directory, dirs, names in os.walk(self.drive):
            rel = os.path.relpath(directory, self.drive)
            if rel.lower() in ("windows",):
                dirs[:] = []
                continue
            for n in names:
                path = os.path.join(directory, n)
                if os.path.isfile(path):
                    rel_path = os.path.normpath(os.path.join(rel, n)).replace("/", "\\")
                    found[rel_path.lower()] = os.path.getsize(path)
        return found


def diff(before, after):
    """Keys added, keys removed and keys whose values changed."""
    added = sorted(k for k in after if k not in before)
    removed = sorted(k for k in before if k not in after)
    changed = sorted(k for k in after if k in before and after[k][1] != before[k][1])
    return added, removed, changed


def ours(key, values, markers):
    texts = [string_value(v) if string_value(v) is not None else v for v in values.values()]
    text = (key + " " + " ".join(values) + " " + " ".join(texts)).lower()
    return any(m in text for m in markers)


class Build:
    def __init__(self, setup, build_dir, source_dir, version):
        self.setup = setup
        self.version = version
        self.build_dir = build_dir
        self.source_dir = source_dir
        self.list64 = shipped(os.path.join(build_dir, "installer", "shipped.txt"))
        self.list32 = shipped(os.path.join(build_dir, "x86", "installer", "shipped.txt"))
        self.stage64 = os.path.join(build_dir, "installer", "stage")
        self.stage32 = os.path.join(build_dir, "x86", "installer", "stage")
        self.readme = os.path.join(source_dir, "README.md")
        self.codes = read_exit_codes(os.path.join(source_dir, "installer", "exit_codes.nsh"))

    def other_setup(self, version, out, broken=False):
        """The same files as a setup of another version; broken: with a 32-bit module
        that is no module (the README), so that its registration fails."""
        payload = os.path.join(self.build_dir, "installer", "payload.nsh")
        if broken:
            with open(payload) as f:
                text = f.read()
            module = os.path.join(self.stage32, "QVScreenCapture.ax")
            assert module in text
            payload = out + ".nsh"
            with open(payload, "w") as f:
                f.write(text.replace(module, self.readme))
        p = subprocess.run(["makensis", "-V1", "-DQV_VERSION=" + version,
                            "-DQV_PAYLOAD=" + payload,
                            "-DQV_OUTFILE=" + out,
                            os.path.join(self.source_dir, "installer", "QVScreenCapture.nsi")],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if p.returncode != 0:
            print(p.stdout.decode("utf-8", "replace"))
        return p.returncode == 0


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def same_file(a, b):
    try:
        with open(a, "rb") as x, open(b, "rb") as y:
            return x.read() == y.read()
    except OSError:
        return False


class Layout:
    """Where an install put its files, and what belongs there."""

    def __init__(self, build, dir64, dir32):
        self.dir64, self.dir32 = dir64, dir32
        home = dir64 or dir32
        self.files = {}  # C: path -> staged source
        if dir64:
            for name, _ in build.list64:
                self.files[dir64 + "\\" + name] = os.path.join(build.stage64, name)
        for name, _ in build.list32:
            self.files[dir32 + "\\" + name] = os.path.join(build.stage32, name)
        self.files[home + "\\README.txt"] = build.readme
        self.uninstaller = home + "\\Uninstall.exe"
        self.home = home
        self.servers = ([(64, dir64 + "\\" + n) for n, s in build.list64 if s] if dir64 else []) + \
                       [(32, dir32 + "\\" + n) for n, s in build.list32 if s]

    def expected_files(self):
        paths = set(self.files) | {self.uninstaller}
        rel = {p[3:].lower() for p in paths}
        rel |= {(MENU + "/" + s).replace("/", "\\").lower() for s in SHORTCUTS}
        return rel


def reference_registration(prefix, build, f):
    """What the staged modules register, by themselves, in this prefix: the keys their
    regsvr32 adds, with the staged paths in them. Unregistering must take back all."""
    before = prefix.registry()
    stage = [(WINE64, "C:\\windows\\system32\\regsvr32.exe", os.path.join(build.stage64, n))
             for n, s in build.list64 if s]
    stage += [(WINE32, "C:\\windows\\syswow64\\regsvr32.exe", os.path.join(build.stage32, n))
              for n, s in build.list32 if s]
    for wine, regsvr32, module in stage:
        code, out = prefix.run([regsvr32, "/s", windows_path(module)], wine=wine)
        f.check(code == 0, "reference: %s registers itself (exit %d)" % (module, code))
    registered = prefix.registry()
    for wine, regsvr32, module in stage:
        prefix.run([regsvr32, "/s", "/u", windows_path(module)], wine=wine)
    after = prefix.registry()
    added, _, _ = diff(before, registered)
    left, _, changed = diff(before, after)
    stray = [k for k in left if not empty_category_key(k, after)]
    f.check(not stray, "reference: the modules' unregistration takes back every key they "
            "added%s" % ("" if not stray else " -- left: " + "; ".join(stray[:5])))
    return {k: registered[k] for k in added}, [windows_path(m) for _, _, m in stage]


def empty_category_key(key, snapshot):
    """The Instance key the filter mapper makes under a DirectShow category the first
    time something registers in it (Windows has it anyway): a system key, left empty."""
    if not re.search(r"\\clsid\\\{[0-9a-f-]+\}\\instance$", key):
        return False
    return not snapshot[key][1] and not any(k.startswith(key + "\\") for k in snapshot)


def expected_registration(reference, stage_paths, layout):
    """The reference keys with the staged modules' paths replaced by the installed ones."""
    installed = [p for _, p in layout.servers]
    mapping = {}
    for stage_path in stage_paths:
        name = stage_path.rsplit("\\", 1)[1]
        bits64 = "\\x86\\" not in stage_path.lower()
        target = [p for b, p in layout.servers if b == (64 if bits64 else 32) and
                  p.rsplit("\\", 1)[1] == name]
        if target:
            mapping[stage_path.lower()] = target[0]
    expected = {}
    for key, (written, values) in reference.items():
        mapped = {}
        for name, data in values.items():
            text = string_value(data)
            if text is not None and text.lower() in mapping:
                text = mapping[text.lower()]
            mapped[name] = text if text is not None else data
        expected[key] = mapped
    return expected, installed


def check_registration(f, what, snapshot, expected):
    for key, values in sorted(expected.items()):
        got = snapshot.get(key)
        if not f.check(got is not None, "%s: %s is registered" % (what, key)):
            continue
        for name, want in values.items():
            data = got[1].get(name)
            text = string_value(data) if data is not None else None
            value = text if text is not None else data
            f.check(value == want, "%s: %s [%s] = %r%s" % (what, key, name, want,
                    "" if value == want else " (got %r)" % value))


def check_uninstall_entry(f, what, snapshot, build, layout, version, prefix):
    entry = snapshot.get("hklm\\" + UNINSTALL_KEY)
    if not f.check(entry is not None, "%s: the \"Installed apps\" entry is there" % what):
        return
    values = {k: (string_value(v) if string_value(v) is not None else v)
              for k, v in entry[1].items()}
    size = sum(os.path.getsize(prefix.unix(p)) for p in list(layout.files) + [layout.uninstaller]
               if os.path.exists(prefix.unix(p)))
    major, minor = (int(v) for v in version.split(".")[:2])
    want = {"displayname": NAME, "displayversion": version, "publisher": "Quorvel",
            "installlocation": layout.home,
            "uninstallstring": '"%s"' % layout.uninstaller,
            "quietuninstallstring": '"%s" /S' % layout.uninstaller,
            "displayicon": layout.uninstaller + ",0",
            "estimatedsize": "dword:%08x" % ((size + 1023) // 1024),
            "versionmajor": "dword:%08x" % major, "versionminor": "dword:%08x" % minor,
            "nomodify": "dword:00000001", "norepair": "dword:00000001"}
    if layout.dir64:
        want["installlocation32"] = layout.dir32
    for name, value in sorted(want.items()):
        f.check(values.get(name) == value, "%s: \"Installed apps\" %s = %s%s" % (
            what, name, value, "" if values.get(name) == value else " (got %r)" % values.get(name)))


def check_files(f, what, prefix, layout, before_files):
    now = prefix.files()
    added = set(now) - set(before_files)
    expected = layout.expected_files()
    f.check(added == expected, "%s: the new files are exactly the expected ones%s" % (what,
            "" if added == expected else " -- extra: %s; missing: %s" % (
                sorted(added - expected)[:6], sorted(expected - added)[:6])))
    bad = [p for p, source in layout.files.items() if not same_file(prefix.unix(p), source)]
    f.check(not bad, "%s: every file is the build's (%d files)%s" % (
        what, len(layout.files), "" if not bad else " -- differ: " + "; ".join(bad)))


def check_doctors(f, what, prefix, layout):
    for bits, folder, wine in ((64, layout.dir64, WINE64), (32, layout.dir32, WINE32)):
        if not folder:
            continue
        code, out = prefix.run([folder + "\\qvdevice.exe", "doctor"], wine=wine)
        module = folder + "\\QVScreenCapture.ax"
        f.check(code == 0 and "ok: clients can open the device" in out and
                ("server     %s (%d-bit" % (module, bits)) in out,
                "%s: the %d-bit qvdevice doctor says ok for %s (exit %d)%s" % (
                    what, bits, module, code, "" if code == 0 else "\n" + out))


def check_versions(f, prefix, build, layout):
    for bits, folder, names, wine in ((64, layout.dir64, build.list64, WINE64),
                                      (32, layout.dir32, build.list32, WINE32)):
        if not folder:
            continue
        for name, _ in names:
            if not name.endswith(".exe"):
                continue
            code, out = prefix.run([folder + "\\" + name, "--version"], wine=wine)
            want = "%s %s (%d-bit)" % (name[:-4], build.version, bits)
            f.check(code == 0 and out.strip() == want,
                    "%s\\%s --version says %r (%r)" % (folder, name, want, out.strip()))


def ffmpeg_status(out):
    lines = [l for l in out.split("\n") if l.startswith("frame=")]
    if not lines:
        return None
    def field(name):
        m = re.search(name + r"=\s*(\d+)", lines[-1])
        return int(m.group(1)) if m else 0
    return field("frame"), field("dup"), field("drop")


def check_clients(f, prefix, ffmpegs, device=DEVICE, seconds=2):
    """Each bitness's ffmpeg lists the device and records from it."""
    for bits, ffmpeg, wine in ffmpegs:
        code, out = prefix.run([windows_path(ffmpeg), "-hide_banner", "-f", "dshow",
                                "-list_devices", "true", "-i", "dummy"], wine=wine)
        video = out.split("DirectShow audio devices")[0]
        f.check('"%s"' % device in video, "%d-bit ffmpeg lists \"%s\"" % (bits, device))
        path = os.path.join(prefix.root, "record-%d.mp4" % bits)
        if os.path.exists(path):
            os.remove(path)
        code, out = prefix.run([windows_path(ffmpeg), "-hide_banner", "-y", "-f", "dshow",
                                "-video_size", "640x360", "-framerate", "30", "-i",
                                "video=" + device, "-t", str(seconds), "-c:v", "libx264",
                                "-preset", "ultrafast", "-threads", "2", "-pix_fmt", "yuv420p",
                                windows_path(path)], wine=wine)
        frames = 0
        if code == 0 and os.path.exists(path):
            probe = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams",
                                    "v:0", "-show_entries", "stream=nb_read_frames", "-of",
                                    "csv=p=0", path], stdout=subprocess.PIPE).stdout.decode()
            frames = int(probe.strip() or 0)
        s = ffmpeg_status(out) if code == 0 else None
        delivered = s[0] - s[1] + s[2] if s else 0
        expected = 30 * seconds
        f.check(code == 0 and abs(frames - expected) <= 3 and delivered >= expected // 3,
                "%d-bit ffmpeg records %d s of \"%s\": %d frames in the file, %d delivered "
                "(exit %d)" % (bits, seconds, device, frames, delivered, code))


def shortcut(path):
    """target, arguments of a .lnk file (python3-liblnk)."""
    import pylnk
    link = pylnk.file()
    link.open(path)
    try:
        return link.local_path, link.command_line_arguments or ""
    finally:
        link.close()


def check_shortcuts(f, prefix, layout):
    menu = os.path.join(prefix.drive, MENU)
    main = layout.dir64 or layout.dir32
    want = {"Device settings.lnk": (main + "\\qvdevice.exe", "page"),
            "README.lnk": (layout.home + "\\README.txt", ""),
            "Uninstall %s.lnk" % NAME: (layout.uninstaller, "")}
    for name, (target, arguments) in want.items():
        got = shortcut(os.path.join(menu, name)) if os.path.exists(os.path.join(menu, name)) else None
        f.check(got is not None and got[0].lower() == target.lower() and got[1] == arguments,
                "Start menu: %s opens %s %s (%s)" % (name, target, arguments, got))
    # "Check the device": the doctors of both bitnesses in a console that stays open.
    got = shortcut(os.path.join(menu, "Check the device.lnk"))
    f.check(got[0].lower().endswith("\\cmd.exe") and got[1].startswith("/k "),
            "Start menu: Check the device runs cmd /k (%s %s)" % got)
    # Each program the line runs, with its arguments, run here (cmd itself would need
    # the line passed unquoted, which Wine's command lines do not do).
    runs = re.findall(r'"([^"]+\.exe)" ([^&"]*)', got[1])
    out = ""
    for program, arguments in runs:
        out += prefix.run([program] + arguments.split(), wine=wine_for(prefix.unix(program)))[1]
    doctors = 2 if layout.dir64 else 1
    f.check(len(runs) == doctors and out.count("ok: clients can open the device") == doctors,
            "Start menu: Check the device shows %d doctor(s) saying ok" % doctors)


def wine_for(path):
    """The Wine of a program's bitness, from its PE header."""
    with open(path, "rb") as f:
        data = f.read(4096)
    offset = int.from_bytes(data[60:64], "little")
    return WINE32 if data[offset + 4:offset + 6] == b"\x4c\x01" else WINE64


def xdotool(env, *args, timeout=30):
    try:
        p = subprocess.run(["xdotool"] + list(args), env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, timeout=timeout)
        return p.returncode == 0, p.stdout.decode().strip()
    except subprocess.TimeoutExpired:
        return False, ""


def wait_window(env, title, timeout=60):
    deadline = time.time() + timeout
    while time.time() < deadline:
        ok, out = xdotool(env, "search", "--onlyvisible", "--name", title)
        if ok and out:
            return out.split()[0]
        time.sleep(0.5)
    return None


def photograph(env, window, path):
    ok, out = xdotool(env, "getwindowgeometry", "--shell", window)
    values = dict(l.split("=", 1) for l in out.split() if "=" in l)
    try:
        x, y, w, h = (int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
    except (KeyError, ValueError):
        return False
    time.sleep(1.5)  # let it paint
    return subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "x11grab", "-draw_mouse", "0",
                           "-video_size",
                           "%dx%d" % (w, h), "-i", "%s+%d,%d" % (env["DISPLAY"], x, y),
                           "-frames:v", "1", path], env=env).returncode == 0


def cancelled_setup(f, prefix, build, artifacts):
    """The first page (photographed), then Cancel: exit 1, nothing changed."""
    registry, files = prefix.registry(), prefix.files()
    p = subprocess.Popen([WINE64, build.setup], env=prefix.env, stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    window = wait_window(prefix.env, "%s %s Setup" % (NAME, build.version))
    if f.check(window is not None, "the setup shows its first page"):
        f.check(photograph(prefix.env, window, os.path.join(artifacts, "setup-first-page.png")),
                "the first page is photographed")
        xdotool(prefix.env, "windowfocus", "--sync", window)
        xdotool(prefix.env, "key", "--window", window, "Escape")
        time.sleep(1.5)
        xdotool(prefix.env, "key", "Return")  # "Are you sure you want to quit?": Yes
    try:
        code = p.wait(timeout=60)
    except subprocess.TimeoutExpired:
        p.kill()
        code = None
    f.check(code == 1, "Cancel on the first page ends the setup with exit 1 (%s)" % code)
    added, removed, changed = diff(registry, prefix.registry())
    mine = [k for k in added + changed if not WINE_NOISE.match(k.split("\\", 1)[1])]
    f.check(not mine, "a cancelled setup changes nothing in the registry%s" % (
        "" if not mine else " -- " + "; ".join(mine[:5])))
    new = set(prefix.files()) - set(files)
    f.check(not new, "a cancelled setup leaves no file%s" % ("" if not new else " -- %s" % sorted(new)[:5]))


def start_menu_page(f, prefix, layout, artifacts):
    """"Device settings" from the Start menu opens the page; OK saves what was typed."""
    link = os.path.join(prefix.drive, MENU, "Device settings.lnk")
    p = subprocess.Popen([WINE64, "start", "/unix", link], env=prefix.env,
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    window = wait_window(prefix.env, "Properties for %s" % DEVICE)
    if f.check(window is not None, "Start menu: Device settings opens the device's property page"):
        f.check(photograph(prefix.env, window, os.path.join(artifacts, "start-menu-device-settings.png")),
                "the page from the Start menu is photographed")
        xdotool(prefix.env, "windowfocus", "--sync", window)
        for kind, what in (("key", "alt+f"), ("type", "24"), ("key", "Return")):
            xdotool(prefix.env, kind, "--window", window, what)
            time.sleep(0.3)
        deadline = time.time() + 30
        while time.time() < deadline and wait_window(prefix.env, "Properties for", timeout=1):
            time.sleep(0.5)
    p.wait(timeout=60)
    code, out = prefix.run([layout.dir64 + "\\qvdevice.exe", "show"])
    f.check("fps      24" in out, "OK in the page from the Start menu saves the frame rate typed")


def snapshot_markers(layout_dirs, extra=()):
    return [NAME.lower(), "quorvel"] + [d.lower() for d in layout_dirs if d] + list(extra)


def leftovers(before, after, markers):
    """Registry keys that are new or changed since the snapshot and name something of ours
    (empty DirectShow category keys aside)."""
    added, removed, changed = diff(before, after)
    found = []
    for key in added + changed:
        if empty_category_key(key, after):
            continue
        if key in before and not ours(key, {k: v for k, v in after[key][1].items()
                                            if before[key][1].get(k) != v}, markers):
            continue
        if ours(key, after[key][1], markers):
            found.append(key)
    return found


def run_setup(prefix, build, setup, switches=""):
    return prefix.cmd("%s /S%s" % (windows_path(setup), switches))


def uninstall_waiting(prefix, layout, switches=""):
    """The uninstaller as NSIS documents waiting for it: a copy, run with _?=."""
    copy = prefix.unix("C:\\qvtest\\Uninstall.exe")
    os.makedirs(os.path.dirname(copy), exist_ok=True)
    shutil.copyfile(prefix.unix(layout.uninstaller), copy)
    return prefix.cmd("C:\\qvtest\\Uninstall.exe /S%s _?=%s" % (switches, layout.home))


def win64_group(f, build, work, display, ffmpegs, artifacts):
    prefix = Prefix(os.path.join(work, "win64"), display)
    prefix.boot()
    codes = build.codes
    try:
        # --- a cancelled setup, then the reference registration -------------------
        cancelled_setup(f, prefix, build, artifacts)
        reference, stage_paths = reference_registration(prefix, build, f)
        clsids = sorted({m.group(0) for k in reference for m in
                         [re.search(r"\{[0-9a-f-]{36}\}$", k)] if m})

        # --- a first install whose module does not register is taken out again ----
        before, before_files = prefix.registry(), prefix.files()
        broken = os.path.join(work, "QVScreenCapture-Setup-broken.exe")
        f.check(build.other_setup(build.version, broken, broken=True),
                "a setup whose 32-bit module is no module is made")
        code, _ = run_setup(prefix, build, broken, " /D=" + ODD_FOLDER)
        f.check(code == codes["REGISTER_FAILED"], "a module that does not register: exit %s, "
                "expected %d" % (code, codes["REGISTER_FAILED"]))
        added, removed, changed = diff(before, prefix.registry())
        stray = [k for k in added + removed + changed
                 if not WINE_NOISE.match(k.split("\\", 1)[1]) and not empty_category_key(k, prefix.registry())]
        f.check(not stray, "... and the registry is as before%s" % (
            "" if not stray else " -- " + "; ".join(stray[:6])))
        new = set(prefix.files()) - set(before_files)
        f.check(not new, "... and no file is left%s" % ("" if not new else " -- %s" % sorted(new)[:6]))

        # --- a silent install into a folder with spaces and non-ASCII letters -----
        layout = Layout(build, ODD_FOLDER, ODD_FOLDER + "\\x86")
        code, out = run_setup(prefix, build, build.setup, " /D=" + ODD_FOLDER)
        f.check(code == 0, "silent install into %s: exit %s" % (ODD_FOLDER, code))
        check_files(f, "install", prefix, layout, before_files)
        installed = prefix.registry()
        expected, _ = expected_registration(reference, stage_paths, layout)
        check_registration(f, "install", installed, expected)
        check_uninstall_entry(f, "install", installed, build, layout, build.version, prefix)
        added, _, changed = diff(before, installed)
        known = set(expected) | {"hklm\\" + UNINSTALL_KEY}
        stray = [k for k in added + changed if k not in known and not empty_category_key(k, installed)
                 and not WINE_NOISE.match(k.split("\\", 1)[1])]
        f.check(not stray, "install: nothing else in the registry changed%s" % (
            "" if not stray else " -- " + "; ".join(stray[:6])))
        f.check("qvscreencapture" not in " ".join(installed.get("hklm\\" + RUNONCE_KEY, ("", {}))[1]).lower(),
                "install: nothing waits in RunOnce")
        check_doctors(f, "install", prefix, layout)
        check_versions(f, prefix, build, layout)
        code, out = prefix.run(["uninstaller", "--list"])
        f.check("|||%s" % NAME in out, "Wine's \"Installed apps\" lists %s" % NAME)
        check_shortcuts(f, prefix, layout)
        check_clients(f, prefix, ffmpegs)
        start_menu_page(f, prefix, layout, artifacts)

        # --- settings and added devices, then an upgrade -------------------------
        qv64 = layout.dir64 + "\\qvdevice.exe"
        prefix.run([qv64, "set", "fps", "12"])
        prefix.run([qv64, "set", "--file", "cursor", "off"])
        code64, _ = prefix.run([qv64, "add", "Left"])
        code32, _ = prefix.run([layout.dir32 + "\\qvdevice.exe", "add", "Right"], wine=WINE32)
        f.check(code64 == 0 and code32 == 0, "devices added: Left (64-bit), Right (32-bit)")
        settings_file = [p for p in prefix.files() if p.endswith("appdata\\roaming\\qvscreencapture\\device.ini")]
        f.check(bool(settings_file), "the settings file is in %APPDATA%\\QVScreenCapture")
        with open(prefix.unix(layout.dir64 + "\\qvrecord.exe"), "ab") as tampered:
            tampered.write(b"damaged")
        newer = os.path.join(work, "QVScreenCapture-Setup-9.8.7.exe")
        f.check(build.other_setup("9.8.7", newer), "a setup of version 9.8.7 is made")

        def kept(what, version):
            snapshot = prefix.registry()
            entry = snapshot.get("hklm\\" + UNINSTALL_KEY, ("", {}))[1]
            f.check(string_value(entry.get("displayversion", '""')) == version,
                    "%s: \"Installed apps\" says %s" % (what, version))
            code, out = prefix.run([qv64, "show"])
            f.check("fps      12" in out and "cursor   off" in out,
                    "%s: the user's settings (registry and file) are kept" % what)
            code, out = prefix.run([qv64, "list"])
            f.check("QVScreenCapture Left" in out, "%s: the added 64-bit device is kept" % what)
            code, out = prefix.run([layout.dir32 + "\\qvdevice.exe", "list"], wine=WINE32)
            f.check("QVScreenCapture Right" in out, "%s: the added 32-bit device is kept" % what)
            check_doctors(f, what, prefix, layout)
            bad = [p for p, s in layout.files.items() if not same_file(prefix.unix(p), s)]
            f.check(not bad, "%s: every installed file is the build's%s" % (what, "" if not bad else " -- " + "; ".join(bad)))
            return snapshot

        code, _ = run_setup(prefix, build, newer)
        f.check(code == 0, "upgrade to 9.8.7: exit %s" % code)
        kept("upgrade", "9.8.7")
        check_clients(f, prefix, ffmpegs[:1], device="QVScreenCapture Left", seconds=1)
        code, _ = run_setup(prefix, build, newer)
        f.check(code == 0, "9.8.7 again repairs: exit %s" % code)
        upgraded = kept("repair", "9.8.7")

        # --- refusals change nothing ---------------------------------------------
        for what, setup, switches, want in (
                ("downgrade to %s" % build.version, build.setup, "", codes["NEWER_INSTALLED"]),
                ("another folder", newer, " /D=C:\\Elsewhere", codes["OTHER_FOLDER"])):
            code, _ = run_setup(prefix, build, setup, switches)
            f.check(code == want, "silent %s is refused: exit %s, expected %d" % (what, code, want))
            added, removed, changed = diff(upgraded, prefix.registry())
            f.check(not [k for k in added + removed + changed if not WINE_NOISE.match(k.split("\\", 1)[1])],
                    "%s: nothing changed" % what)
        f.check(not os.path.exists(prefix.unix("C:\\Elsewhere")), "another folder: not made")

        # A file that cannot be written: nothing changes.
        blocker = prefix.unix(layout.dir32 + "\\qvdevice.exe.qvnew")
        os.makedirs(blocker)
        with open(prefix.unix(layout.dir64 + "\\qvrecord.exe"), "ab") as tampered:
            tampered.write(b"marker")
        code, _ = run_setup(prefix, build, newer)
        f.check(code == codes["WRITE_FAILED"], "a file that cannot be written: exit %s, expected %d"
                % (code, codes["WRITE_FAILED"]))
        with open(prefix.unix(layout.dir64 + "\\qvrecord.exe"), "rb") as marked:
            f.check(marked.read().endswith(b"marker"), "a file that cannot be written: no file was replaced")
        staged = [p for p in prefix.files() if p.endswith(".qvnew")]
        f.check(not staged,
                "a file that cannot be written: no written file is left behind (%s)" % staged)
        os.rmdir(blocker)

        # A deleted module: doctor says so, the setup repairs it.
        os.remove(prefix.unix(layout.dir64 + "\\QVScreenCapture.ax"))
        code, out = prefix.run([qv64, "doctor"])
        f.check(code == 1, "a deleted 64-bit module: doctor exits 1 (%s)" % code)
        code, _ = run_setup(prefix, build, newer)
        f.check(code == 0, "the setup over a damaged install repairs it: exit %s" % code)
        kept("repaired", "9.8.7")

        # --- a module held by a running client ------------------------------------
        module = prefix.unix(layout.dir64 + "\\QVScreenCapture.ax")
        with open(module, "ab") as tampered:
            tampered.write(b"loaded")  # the copy the client holds
        client = subprocess.Popen([WINE64, windows_path(ffmpegs[0][1]), "-hide_banner", "-f", "dshow",
                                   "-i", "video=" + DEVICE, "-t", "60", "-f", "null", "-"],
                                  env=prefix.env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(6)
        f.check(client.poll() is None, "ffmpeg captures from the installed module")
        code, _ = run_setup(prefix, build, newer)
        f.check(code == codes["RESTART"], "setup while a client holds the module: exit %s, expected %d"
                % (code, codes["RESTART"]))
        with open(module, "rb") as held:
            f.check(held.read().endswith(b"loaded"), "the module in use stays until the restart")
        client.kill()  # as the machine's restart ends it
        client.wait()
        prefix.stop()
        waiting = prefix.registry()
        pending = multi_string(waiting.get("hklm\\" + PENDING_KEY, ("", {}))[1]
                               .get("pendingfilerenameoperations"))
        held = "\\??\\" + layout.dir64 + "\\QVScreenCapture.ax"
        f.check(pending[-2:] == [held + ".qvnew", "!" + held],
                "the new module waits in PendingFileRenameOperations to replace the one in use (%s)"
                % pending)
        runonce = waiting.get("hklm\\" + RUNONCE_KEY, ("", {}))[1]
        f.check(any("regsvr32" in v.lower() and "qvscreencapture.ax" in v.lower() for v in runonce.values()),
                "its registration waits in RunOnce")
        prefix.run(["wineboot", "-r"])
        f.check(same_file(module, layout.files[layout.dir64 + "\\QVScreenCapture.ax"]),
                "after the restart the new module is in place")
        restarted = prefix.registry()
        f.check(not [v for v in restarted.get("hklm\\" + RUNONCE_KEY, ("", {}))[1].values()
                     if "qvscreencapture" in v.lower()], "after the restart RunOnce has run")
        kept("restarted", "9.8.7")

        # --- uninstall, keeping the settings; a second uninstall -------------------
        # What qvcamera --install leaves for a user on Windows 11 (Wine has no virtual
        # camera to install): its start at logon, which the uninstall must take along.
        logon = layout.dir64 + "\\qvcamera.exe --logon"
        code, _ = prefix.run(["reg", "add", "HKCU\\" + RUN_KEY, "/v", "QVScreenCapture Camera",
                              "/d", logon, "/f"])
        f.check(code == 0, "a start at logon of qvcamera's is written")
        clsids += [m.group(0) for k in restarted for m in [re.search(r"\{[0-9a-f-]{36}\}$", k)]
                   if m and re.search(r"qvscreencapture (left|right)", str(restarted[k][1]).lower())]
        markers = snapshot_markers([layout.dir64], clsids)
        code, _ = uninstall_waiting(prefix, layout)
        f.check(code == 0, "silent uninstall: exit %s" % code)
        after = prefix.registry()
        left = leftovers(before, after, markers)
        settings = [k for k in left if k.startswith("hkcu\\software\\qvscreencapture")]
        f.check(left == settings and settings,
                "silent uninstall keeps the user's settings and nothing else of ours in the registry%s"
                % ("" if left == settings else " -- " + "; ".join(k for k in left if k not in settings)))
        f.check("qvscreencapture camera" not in after.get("hkcu\\" + RUN_KEY.lower(), ("", {}))[1],
                "silent uninstall takes qvcamera's start at logon along")
        now = set(prefix.files()) - set(before_files)
        kept_files = {p for p in now if "appdata\\roaming\\qvscreencapture" in p}
        other = {p for p in now - kept_files if not p.startswith("qvtest")}
        f.check(kept_files and not other, "silent uninstall removes every file but the settings file%s"
                % ("" if not other else " -- left: %s" % sorted(other)[:6]))
        code, _ = prefix.cmd("C:\\qvtest\\Uninstall.exe /S _?=%s" % layout.home)
        f.check(code == codes["NOT_INSTALLED"], "a second uninstall: exit %s, expected %d"
                % (code, codes["NOT_INSTALLED"]))
        _, _, changed = diff(after, prefix.registry())
        f.check(not [k for k in changed if not WINE_NOISE.match(k.split("\\", 1)[1])],
                "a second uninstall changes nothing")

        # --- the default folders, a damaged install uninstalled with its settings --
        layout = Layout(build, "C:\\Program Files\\" + NAME, "C:\\Program Files (x86)\\" + NAME)
        uninstalled_files = prefix.files()
        code, _ = run_setup(prefix, build, build.setup)
        f.check(code == 0, "silent install into the default folders: exit %s" % code)
        check_files(f, "default install", prefix, layout, uninstalled_files)
        check_registration(f, "default install", prefix.registry(),
                           expected_registration(reference, stage_paths, layout)[0])
        check_doctors(f, "default install", prefix, layout)
        os.remove(prefix.unix(layout.dir64 + "\\QVScreenCapture.ax"))
        quiet = string_value(prefix.registry()["hklm\\" + UNINSTALL_KEY][1]["quietuninstallstring"])
        m = re.match(r'^"([^"]+)"(.*)$', quiet)
        # As "Installed apps" runs it: returns at once, the uninstall goes on from a copy.
        prefix.run([m.group(1)] + m.group(2).split() + ["/REMOVESETTINGS"])
        prefix.settle()
        final = prefix.registry()
        markers = snapshot_markers([layout.dir64, layout.dir32, ODD_FOLDER], clsids)
        left = leftovers(before, final, markers)
        f.check(not left, "uninstall of a damaged install with /REMOVESETTINGS leaves nothing of ours "
                "in the registry%s" % ("" if not left else " -- " + "; ".join(left[:6])))
        now = {p for p in set(prefix.files()) - set(before_files) if not p.startswith("qvtest")}
        # NSIS runs an uninstaller started as "Installed apps" starts it from a copy in
        # %TEMP%, which Windows deletes at the next restart.
        nsis_copy = {p for p in now if re.search(r"\\temp\\~nsu[^\\]*\.tmp\\", p)}
        f.check(not (now - nsis_copy), "... and no file but NSIS's copy of the uninstaller%s" % (
            "" if not (now - nsis_copy) else " -- %s" % sorted(now - nsis_copy)[:6]))
        pending = [p.lower() for p in multi_string(final.get("hklm\\" + PENDING_KEY, ("", {}))[1]
                                                   .get("pendingfilerenameoperations"))]
        f.check(all("\\??\\c:\\" + p in pending for p in nsis_copy),
                "NSIS's copy %s is deleted at the restart" % sorted(nsis_copy))
    finally:
        prefix.stop()


def win32_group(f, build, work, display, ffmpeg32):
    prefix = Prefix(os.path.join(work, "win32"), display, win32=True)
    prefix.boot()
    try:
        before, before_files = prefix.registry(), prefix.files()
        layout = Layout(build, None, "C:\\Program Files\\" + NAME)
        code, out = prefix.cmd("%s /S" % windows_path(build.setup))
        f.check(code == 0, "32-bit Windows: silent install, exit %s" % code)
        check_files(f, "32-bit Windows", prefix, layout, before_files)
        check_uninstall_entry(f, "32-bit Windows", prefix.registry(), build, layout, build.version,
                              prefix)
        code, out = prefix.run([layout.dir32 + "\\qvdevice.exe", "doctor"], wine=WINE32)
        f.check(code == 0 and "ok: clients can open the device" in out,
                "32-bit Windows: qvdevice doctor says ok (exit %d)" % code)
        check_clients(f, prefix, [(32, ffmpeg32, WINE32)], seconds=1)
        # Uninstalled while a client holds the module: it goes at the restart.
        client = subprocess.Popen([WINE32, windows_path(ffmpeg32), "-hide_banner", "-f", "dshow",
                                   "-i", "video=" + DEVICE, "-t", "60", "-f", "null", "-"],
                                  env=prefix.env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(6)
        f.check(client.poll() is None, "32-bit Windows: ffmpeg captures from the installed module")
        code, _ = uninstall_waiting(prefix, layout, " /REMOVESETTINGS")
        f.check(code == build.codes["RESTART"],
                "32-bit Windows: silent uninstall while a client holds the module: exit %s, "
                "expected %d" % (code, build.codes["RESTART"]))
        module = layout.dir32 + "\\QVScreenCapture.ax"
        client.kill()
        client.wait()
        prefix.stop()
        pending = multi_string(prefix.registry().get("hklm\\" + PENDING_KEY, ("", {}))[1]
                               .get("pendingfilerenameoperations"))
        f.check(os.path.exists(prefix.unix(module)) and "\\??\\" + module in pending,
                "32-bit Windows: the module in use is deleted at the restart")
        prefix.run(["wineboot", "-r"])
        left = leftovers(before, prefix.registry(), snapshot_markers([layout.dir32]))
        f.check(not left, "32-bit Windows: nothing of ours left in the registry%s" % (
            "" if not left else " -- " + "; ".join(left[:6])))
        now = {p for p in set(prefix.files()) - set(before_files) if not p.startswith("qvtest")}
        f.check(not now, "32-bit Windows: no file left%s" % ("" if not now else " -- %s" % sorted(now)[:6]))
    finally:
        prefix.stop()


def main():
    if len(sys.argv) != 6:
        print(__doc__)
        return 2
    setup, build_dir, source_dir, version, artifacts = sys.argv[1:]
    ffmpeg64 = os.path.join(source_dir, ".cache", "ffmpeg", "win32-x64", "ffmpeg.exe")
    ffmpeg32 = os.path.join(source_dir, ".cache", "ffmpeg", "win32-ia32", "ffmpeg.exe")
    for needed in (setup, ffmpeg64, ffmpeg32):
        if not os.path.isfile(needed):
            print("skip: %s is missing (scripts/setup installs nsis and Windows ffmpeg)" % needed)
            return 77
    os.makedirs(artifacts, exist_ok=True)
    build = Build(setup, build_dir, source_dir, version)
    f = Failures()
    with open(setup, "rb") as s:
        data = s.read()
    f.check(b'level="requireAdministrator"' in data,
            "the setup's manifest asks for an administrator")
    print("setup: %s, %d bytes (%.2f MB)" % (os.path.basename(setup), len(data), len(data) / 2**20))
    display = load_display()
    work = os.path.join(build_dir, "installer-test")
    started = time.time()
    win64_group(f, build, work, display,
                [(64, ffmpeg64, WINE64), (32, ffmpeg32, WINE32)], artifacts)
    print("64-bit Windows cases: %.0f s" % (time.time() - started), flush=True)
    started = time.time()
    win32_group(f, build, work, display, ffmpeg32)
    print("32-bit Windows cases: %.0f s" % (time.time() - started), flush=True)
    if f.items:
        print("\n%d check(s) failed" % len(f.items))
        return 1
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
