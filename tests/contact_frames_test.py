#!/usr/bin/env python3
"""The contact sheet's frame choice (scripts/contact_frames.py): per span, the frame
with the most ring red wins; a span without any gives its first frame; bars-like
orange and dim red do not count; a short recording gives one frame per frame.
And the sheet itself (scripts/contact-sheet): opaque whatever an RGB32 recording's
fourth byte holds."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts", "contact_frames.py")
SHEET = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts", "contact-sheet")
W, H = 16, 4
GREY, RING, ORANGE, DIM = (50, 50, 50), (255, 0, 0), (255, 128, 0), (150, 0, 0)


def frame(red_pixels=0, colour=RING):
    pixels = [GREY] * (W * H)
    for i in range(red_pixels):
        # Even rows and even columns: the ones the scan samples.
        pixels[(2 * (i // (W // 2))) * W + 2 * (i % (W // 2))] = colour
    return bytes(c for p in pixels for c in p)


def pick(frames, spans):
    out = subprocess.run([sys.executable, SCRIPT, str(W), str(H), str(len(frames)), str(spans)],
                         input=b"".join(frames), stdout=subprocess.PIPE, check=True).stdout
    return [int(term[len("eq(n,"):-1]) for term in out.decode().strip().split("+")]


class ContactFrames(unittest.TestCase):
    def test_choices(self):
        cases = [
            # (name, red pixels per frame, colour, spans, expected frames)
            ("most red wins in each span", [0, 1, 3, 0, 0, 2, 5, 1, 0], RING, 3, [2, 5, 6]),
            ("no red anywhere gives each span's first", [0] * 9, RING, 3, [0, 3, 6]),
            ("ties go to the earlier frame", [2, 2, 0, 0, 1, 1], RING, 2, [0, 4]),
            ("orange is no ring", [0, 9, 0, 0], ORANGE, 2, [0, 2]),
            ("dim red is no ring", [0, 9, 0, 0], DIM, 2, [0, 2]),
            ("fewer frames than spans", [0, 4], RING, 9, [0, 1]),
        ]
        for name, reds, colour, spans, expected in cases:
            with self.subTest(name):
                self.assertEqual(pick([frame(n, colour) for n in reds], spans), expected)

    def test_truncated_input_counts_only_whole_frames(self):
        frames = [frame(0), frame(4), frame(0)[:10]]
        out = subprocess.run([sys.executable, SCRIPT, str(W), str(H), "3", "1"],
                             input=b"".join(frames), stdout=subprocess.PIPE, check=True).stdout
        self.assertEqual(out.decode().strip(), "eq(n,1)")


class ContactSheet(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="qvsheet-")

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def test_is_opaque_whatever_the_fourth_byte_holds(self):
        # Uncompressed 32-bit AVIs as a capture writes them (BI_RGB, 32 bits), with
        # 0 and 255 in every pixel's fourth byte; ffmpeg reads that byte as alpha.
        for alpha in (0, 255):
            for demo in ([], ["--demo"]):
                with self.subTest(alpha=alpha, demo=demo):
                    avi = os.path.join(self.work, "a%d.avi" % alpha)
                    sheet = os.path.join(self.work, "sheet.png")
                    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                    "color=c=0x3060C0:s=96x54:d=0.5:r=20", "-vf",
                                    "format=bgra,colorchannelmixer=aa=%g" % (alpha / 255),
                                    "-c:v", "rawvideo", "-pix_fmt", "bgra", avi], check=True)
                    subprocess.run(["bash", SHEET] + demo + [avi, sheet], check=True)
                    rgba = subprocess.run(["ffmpeg", "-v", "error", "-i", sheet, "-f",
                                           "rawvideo", "-pix_fmt", "rgba", "-"],
                                          stdout=subprocess.PIPE, check=True).stdout
                    self.assertEqual(set(rgba[3::4]), {255})
                    # The frames' colour is there, not only the white padding.
                    pixels = set(zip(rgba[0::4], rgba[1::4], rgba[2::4]))
                    self.assertTrue(any(abs(r - 0x30) < 8 and abs(b - 0xC0) < 8
                                        for r, g, b in pixels), sorted(pixels)[:8])

    def test_refuses_what_it_cannot_read(self):
        empty = os.path.join(self.work, "empty.avi")
        open(empty, "wb").close()
        for args, status in (([], 2), (["missing.avi", "s.png"], 2), ([empty, "s.png"], 1)):
            with self.subTest(args=args):
                p = subprocess.run(["bash", SHEET] + args, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, text=True)
                self.assertEqual(p.returncode, status, p.stdout)
                self.assertTrue(p.stdout.startswith(("contact-sheet:", "usage:")), p.stdout)


if __name__ == "__main__":
    unittest.main()
