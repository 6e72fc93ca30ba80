#!/usr/bin/env python3
"""scripts/record as a newcomer runs it, in a terminal of its own (a pty): mistakes
come back with one message and exit status 2 before any display or prefix is
started; Ctrl+C pressed in the terminal stops only the recorder, and the file
(its header, index and frames), the MP4 and an opaque contact sheet are still
made; two runs at once in one checkout both complete, while a third on the same
output folder is refused; a display that goes away mid-run leaves a short file
and a failure.

Usage: record_script_test.py BUILD_DIR (the 64-bit build the script uses)
"""
import os
import pty
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
SCRIPT = os.path.join(ROOT, "scripts", "record")
BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(ROOT, "build")
RUNS = os.path.join(BUILD, "record-env")
ENV = dict(os.environ, QV_BUILD_DIR=BUILD)
STARTED = b"qvrecord: started"
# Set-up, a build that is already done and a new Wine prefix take well under this.
START_TIMEOUT = 300


def run_folders():
    return set(os.listdir(RUNS)) if os.path.isdir(RUNS) else set()


def run_folder_of(output):
    """The run folder a script announced ("Wine prefix DIR/prefix")."""
    m = re.search(r"Wine prefix (\S+)/prefix", output)
    return m.group(1) if m else None


def xvfb_pid(folder):
    with open(os.path.join(folder, "env")) as f:
        return int(re.search(r"XVFB_PID=(\d+)", f.read()).group(1))


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie of ours is as good as gone.
    with open(f"/proc/{pid}/stat") as f:
        return f.read().split(")")[-1].split()[0] != "Z"


class Terminal:
    """The script in a pseudo-terminal of its own, as a user's shell runs it:
    Ctrl+C written to it reaches the terminal's foreground process group."""

    def __init__(self, args):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execvpe("bash", ["bash", SCRIPT] + args, ENV)
        self.output = b""
        self.status = None

    def read(self, timeout):
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return True
        try:
            data = os.read(self.fd, 65536)
        except OSError:  # the terminal's last writer has gone
            return False
        self.output += data
        return bool(data)

    def wait_for(self, text, timeout):
        deadline = time.time() + timeout
        while text not in self.output and time.time() < deadline:
            if not self.read(0.2):
                break
        return text in self.output

    def press(self, key):
        os.write(self.fd, key)

    def finish(self, timeout):
        deadline = time.time() + timeout
        while time.time() < deadline and self.read(0.2):
            pass
        end = time.time() + 5
        while time.time() < end:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.status = os.waitstatus_to_exitcode(status)
                break
            time.sleep(0.1)
        else:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        os.close(self.fd)
        return self.status

    def text(self):
        return self.output.decode(errors="replace").replace("\r", "")


def avi_counts(path):
    """The frames an AVI's headers, its movi list and its idx1 index each count."""
    with open(path, "rb") as f:
        data = f.read()
    counts = {"avih": None, "strh": None, "chunks": 0, "empty": 0, "idx1": None}

    def walk(start, end):
        at = start
        while at + 8 <= end:
            tag, size = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
            body = at + 8
            if tag in (b"RIFF", b"LIST"):
                walk(body + 4, min(body + size, end))
            elif tag == b"avih":
                counts["avih"] = struct.unpack_from("<I", data, body + 16)[0]
            elif tag == b"strh" and counts["strh"] is None:
                counts["strh"] = struct.unpack_from("<I", data, body + 32)[0]
            elif tag == b"00db":
                counts["chunks"] += 1
                counts["empty"] += size == 0
            elif tag == b"idx1":
                counts["idx1"] = size // 16
            at = body + size + (size & 1)

    walk(0, len(data))
    return counts


def probe(path, entries):
    out = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                          "-show_entries", entries, "-of", "default=nw=1", path],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True).stdout
    return dict(line.split("=", 1) for line in out.split() if "=" in line)


def decode_errors(path):
    return subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "null", "-"],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True).stdout


class RecordScript(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="qvrecord-script-")

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def out(self, name="out"):
        return os.path.join(self.work, name)

    def check_recording(self, out, frames=None):
        """The AVI is whole: its headers, movi list and index agree and ffmpeg
        decodes it without an error; answers its frame count."""
        avi = os.path.join(out, "qvrecord.avi")
        counts = avi_counts(avi)
        n = counts["chunks"]
        self.assertGreater(n, 0, counts)
        self.assertEqual(counts["avih"], n, counts)
        self.assertEqual(counts["strh"], n, counts)
        self.assertEqual(counts["idx1"], n, "every frame is in the index: %s" % counts)
        if frames is not None:
            self.assertEqual(n, frames, counts)
        self.assertEqual(probe(avi, "stream=nb_read_frames")["nb_read_frames"],
                         str(n - counts["empty"]))
        self.assertEqual(decode_errors(avi), "")
        return n

    def test_mistakes_come_back_at_once_with_their_name_and_exit_2(self):
        cases = [
            # The script's own options, checked before anything is set up.
            (["--seconds", "0"], "record: --seconds 0: expected seconds"),
            (["--seconds"], "record: --seconds needs a value"),
            (["--seconds", "5s"], "record: --seconds 5s"),
            (["--fps", "30"], "record: unknown argument --fps (the script's options go before --"),
            (["--display", "nowhere"], "record: --display nowhere"),
            (["--keep", "--display", ":0"], "record: --keep keeps the private display"),
            (["--display", ":987"], "record: --display :987: no X server answers there"),
            (["--", "--duration", "3"], "give the length as --seconds, before --"),
            # qvrecord's, checked by qvrecord itself before a display is started.
            (["--", "--fps", "0"], "qvrecord: --fps 0: the frame rate"),
            (["--", "--format", "yuy2"], "qvrecord: --format yuy2: unknown format"),
            (["--", "--rect", "10,10,10,20"], "qvrecord: --rect 10,10,10,20: empty or inverted"),
            (["--", "--clicks", "--no-cursor"], "qvrecord: --clicks needs the cursor"),
        ]
        for args, message in cases:
            with self.subTest(args=" ".join(args)):
                before = run_folders()
                # The output folder goes first: the script's options end at "--".
                start = time.time()
                p = subprocess.run(["bash", SCRIPT, "--out", self.out()] + args, env=ENV,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, text=True, timeout=START_TIMEOUT)
                took = time.time() - start
                lines = [line for line in p.stdout.replace("\r", "").splitlines()
                         if not line.startswith(("setup:", "record: making the Wine prefix"))]
                print("exit %d in %.2f s: %s" % (p.returncode, took, " | ".join(lines)), flush=True)
                self.assertEqual(p.returncode, 2, p.stdout)
                self.assertEqual(len(lines), 1, "one message:\n" + p.stdout)
                self.assertIn(message, lines[0])
                self.assertNotIn("headless display", p.stdout)
                self.assertEqual(run_folders(), before, "no environment was started")

    def test_ctrl_c_stops_only_the_recorder_and_everything_is_still_made(self):
        out = self.out()
        # RGB32: until the module fills its fourth byte, it is 0 in every pixel.
        term = Terminal(["--seconds", "30", "--out", out, "--",
                         "--format", "rgb32", "--size", "640x360"])
        self.assertTrue(term.wait_for(STARTED, START_TIMEOUT), term.text())
        folder = run_folder_of(term.text())
        self.assertIsNotNone(folder, term.text())
        xvfb = xvfb_pid(folder)
        time.sleep(2)
        term.press(b"\x03")
        status = term.finish(120)
        text = term.text()
        print(text[-1500:], flush=True)
        self.assertEqual(status, 0, text)
        self.assertIn("qvrecord: stopping (Ctrl+C)", text)
        self.assertNotIn("X connection", text, "the display outlived the Ctrl+C")
        m = re.search(r"record: stopped by Ctrl\+C after (\d+) of 750 frames", text)
        self.assertIsNotNone(m, text)
        frames = self.check_recording(out, int(m.group(1)))
        self.assertLess(frames, 750)

        mp4 = probe(os.path.join(out, "qvrecord.mp4"), "stream=codec_name,nb_read_frames")
        self.assertEqual(mp4.get("codec_name"), "h264", mp4)
        self.assertGreater(int(mp4.get("nb_read_frames", 0)), frames // 2, mp4)
        self.assertEqual(decode_errors(os.path.join(out, "qvrecord.mp4")), "")

        sheet = os.path.join(out, "qvrecord-contact.png")
        alpha = subprocess.run(["ffmpeg", "-v", "error", "-i", sheet, "-f", "rawvideo",
                                "-pix_fmt", "rgba", "-"], stdout=subprocess.PIPE).stdout
        self.assertGreater(len(alpha), 0)
        self.assertEqual(set(alpha[3::4]), {255}, "the contact sheet is opaque")

        # What the script started is gone once it is done.
        self.assertFalse(os.path.exists(folder), folder)
        self.assertFalse(alive(xvfb), "Xvfb %d still runs" % xvfb)

    def test_two_runs_at_once_both_complete_and_a_third_on_one_folder_is_refused(self):
        seconds = "3"
        runs = [subprocess.Popen(["bash", SCRIPT, "--seconds", seconds, "--out", self.out(name)],
                                 env=ENV, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT)
                for name in ("a", "b")]
        lock = os.path.join(self.out("a"), ".record.lock")
        deadline = time.time() + START_TIMEOUT
        while not os.path.exists(lock) and time.time() < deadline:
            time.sleep(0.1)
        third = subprocess.run(["bash", SCRIPT, "--seconds", seconds, "--out", self.out("a")],
                               env=ENV, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True, timeout=60)
        outputs = [p.communicate(timeout=START_TIMEOUT)[0].decode(errors="replace") for p in runs]
        for name, p, text in zip(("a", "b"), runs, outputs):
            with self.subTest(run=name):
                print(text[-800:], flush=True)
                self.assertEqual(p.returncode, 0, text)
                self.check_recording(self.out(name), 75)
        displays = [re.search(r"headless display (:\d+)", t) for t in outputs]
        self.assertTrue(all(displays), outputs)
        self.assertNotEqual(displays[0].group(1), displays[1].group(1))
        self.assertEqual(third.returncode, 2, third.stdout)
        self.assertIn("is in use by another recording", third.stdout)

    def test_a_display_that_goes_away_leaves_a_short_file_and_a_failure(self):
        out = self.out()
        p = subprocess.Popen(["bash", SCRIPT, "--seconds", "8", "--out", out], env=ENV,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT)
        text = b""
        killed_at = None
        deadline = time.time() + START_TIMEOUT
        while time.time() < deadline:
            ready, _, _ = select.select([p.stdout], [], [], 0.2)
            if ready:
                data = os.read(p.stdout.fileno(), 65536)
                if not data:
                    break
                text += data
            if STARTED in text and killed_at is None:
                killed_at = time.time() + 2
            if killed_at and time.time() >= killed_at:
                os.kill(xvfb_pid(run_folder_of(text.decode())), signal.SIGTERM)
                killed_at = float("inf")
        p.wait(timeout=60)
        text = text.decode(errors="replace")
        print(text[-800:], flush=True)
        self.assertNotEqual(p.returncode, 0, text)
        m = re.search(r"record: the file holds (\d+) of the 200 frames of the 8 s asked for", text)
        self.assertIsNotNone(m, text)
        self.assertLess(int(m.group(1)), 200)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
