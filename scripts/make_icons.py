#!/usr/bin/env python3
"""Draws the six 32x32 overlay icons and writes them as classic ICO files.

The output must stay byte-identical from run to run (the .ico files are committed
so the build needs no Python), so nothing here may depend on time or environment.
Usage: make_icons.py [--check] [--out DIR]
"""
import argparse
import os
import struct
import sys

SIZE = 32

BLUE = (0, 0, 255)         # background: the overlay's colour key
RED = (255, 0, 0)
WHITE = (255, 255, 255)
OUTLINE = (4, 4, 4)        # near-black

# The classic arrow pointer: X outline, . body, blank background. 11 x 19.
ARROW = [
    "X",
    "XX",
    "X.X",
    "X..X",
    "X...X",
    "X....X",
    "X.....X",
    "X......X",
    "X.......X",
    "X........X",
    "X.....XXXXX",
    "X..X..X",
    "X.X X..X",
    "XX  X..X",
    "X    X..X",
    "     X..X",
    "      X..X",
    "      X..X",
    "       XX",
]
ARROW_TIP = (15, 13)       # column, row of the image the tip lands on

# Click rings: (width, height), each centred on the point between columns and rows
# 15 and 16; an odd width cannot be, so it is centred on column 16.
RINGS = [(4, 4), (10, 10), (17, 16), (24, 24), (32, 32)]


def blank():
    return [[BLUE] * SIZE for _ in range(SIZE)]


def draw_arrow():
    image = blank()
    left, top = ARROW_TIP
    for dy, line in enumerate(ARROW):
        for dx, ch in enumerate(line):
            if ch == "X":
                image[top + dy][left + dx] = OUTLINE
            elif ch == ".":
                image[top + dy][left + dx] = WHITE
    return image


def ring_box(width, height):
    """Left, top of a ring's bounding box: centred on 15.5 (16 for odd sizes)."""
    return (SIZE - width + 1) // 2, (SIZE - height + 1) // 2


def draw_ring(width, height):
    """A one-pixel ellipse outline filling exactly its width x height box."""
    left, top = ring_box(width, height)
    cx, cy = left + width / 2.0, top + height / 2.0
    rx, ry = width / 2.0, height / 2.0

    def inside(x, y):
        if not (left <= x < left + width and top <= y < top + height):
            return False
        dx = (x + 0.5 - cx) / rx
        dy = (y + 0.5 - cy) / ry
        return dx * dx + dy * dy <= 1.0

    image = blank()
    for y in range(SIZE):
        for x in range(SIZE):
            # Inner boundary against the 4-neighbours: a closed, 8-connected line.
            if inside(x, y) and not all(inside(x + ox, y + oy)
                                        for ox, oy in ((1, 0), (-1, 0), (0, 1), (0, -1))):
                image[y][x] = RED
    return image


def encode_ico(image, palette, bits):
    """One-image ICO: BITMAPINFOHEADER (double height), palette, XOR rows, AND mask."""
    colours = 1 << bits
    index = {colour: i for i, colour in enumerate(palette)}
    palette = list(palette) + [(0, 0, 0)] * (colours - len(palette))

    row_bytes = (SIZE * bits + 31) // 32 * 4
    xor = bytearray()
    for y in reversed(range(SIZE)):          # DIBs are stored bottom-up
        row = bytearray(row_bytes)
        for x in range(SIZE):
            i = index[image[y][x]]
            if bits == 8:
                row[x] = i
            else:
                row[x // 2] |= i << (4 if x % 2 == 0 else 0)
        xor += row
    mask_row_bytes = (SIZE + 31) // 32 * 4
    mask = bytes(mask_row_bytes * SIZE)      # all 0: every pixel opaque

    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, bits, 0,
                         len(xor) + len(mask), 0, 0, 0, 0)
    rgbquads = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette)
    body = header + rgbquads + bytes(xor) + mask

    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, colours if colours < 256 else 0, 0,
                        1, bits, len(body), 6 + 16)
    return directory + entry + body


def build():
    """File name -> bytes for every icon, in resource id order."""
    files = [("cursor.ico", encode_ico(draw_arrow(), [BLUE, OUTLINE, WHITE], 8))]
    for n, (w, h) in enumerate(RINGS, start=1):
        files.append(("click%d.ico" % n, encode_ico(draw_ring(w, h), [BLUE, RED], 4)))
    return files


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=os.path.join(here, "..", "resources"),
                        help="folder of the .ico files (default: resources/)")
    parser.add_argument("--check", action="store_true",
                        help="compare the files in --out with what would be written")
    args = parser.parse_args()

    stale = []
    for name, data in build():
        path = os.path.join(args.out, name)
        if args.check:
            try:
                with open(path, "rb") as f:
                    same = f.read() == data
            except OSError:
                same = False
            if not same:
                stale.append(name)
        else:
            with open(path, "wb") as f:
                f.write(data)
    if stale:
        print("out of date: " + ", ".join(stale) + " (run scripts/make_icons.py)",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
