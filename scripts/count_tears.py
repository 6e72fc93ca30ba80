#!/usr/bin/env python3
"""Counts torn frames of a recording of a numbered scene (the demo scene, or the
tests' tear scene): every row of a band at the scene's left edge carries the
number of the picture shown, in cells of CELL pixels, white or black, from the
left: white, black, 16 bits (most significant first), black, white. A frame whose
rows show more than one number was read at more than one moment.

Reads raw gray frames of WIDTHxHEIGHT on standard input (the band alone is
enough: crop it, e.g. ffmpeg -i in.avi -vf crop=160:ih:0:0 -f rawvideo
-pix_fmt gray -); ROWS=T:B reads only those rows (e.g. to keep a pointer out).
Prints one line: "N frames: T torn, U unreadable, M moved" (moved: frames whose
picture differs from the one before), then the first torn frames.
Usage: count_tears.py WIDTH HEIGHT [CELL] [ROWS]
"""
import sys

BITS = 16
CELLS = BITS + 4


def read_number(row, cell):
    """The picture number a row shows, or None when its guards are wrong."""
    bits = []
    for c in range(CELLS):
        x = int((c + 0.5) * cell)
        bits.append(row[x] >= 128)
    if bits[0] is not True or bits[1] is not False:
        return None
    if bits[-2] is not False or bits[-1] is not True:
        return None
    number = 0
    for bit in bits[2:2 + BITS]:
        number = number * 2 + (1 if bit else 0)
    return number


def count(data, width, height, cell, top, bottom, out):
    frames = torn = unreadable = moved = 0
    previous = None
    size = width * height
    notes = []
    while True:
        frame = data.read(size)
        if len(frame) < size:
            break
        numbers = set()
        readable = True
        for y in range(top, bottom):
            number = read_number(frame[y * width:(y + 1) * width], cell)
            if number is None:
                readable = False
                break
            numbers.add(number)
        if not readable:
            unreadable += 1
            if len(notes) < 5:
                notes.append("frame %d: row %d shows no number" % (frames, y))
        else:
            if len(numbers) > 1:
                torn += 1
                if len(notes) < 5:
                    notes.append("frame %d: pictures %s" % (frames, sorted(numbers)))
            first = read_number(frame[top * width:(top + 1) * width], cell)
            if previous is not None and first != previous:
                moved += 1
            previous = first
        frames += 1
    out.write("%d frames: %d torn, %d unreadable, %d moved\n" % (frames, torn, unreadable, moved))
    for note in notes:
        out.write("  " + note + "\n")
    return frames, torn, unreadable, moved


def main():
    if len(sys.argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    width, height = int(sys.argv[1]), int(sys.argv[2])
    cell = float(sys.argv[3]) if len(sys.argv) > 3 else 8.0
    top, bottom = 0, height
    if len(sys.argv) > 4:
        top, bottom = (int(v) for v in sys.argv[4].split(":"))
    if width < int((CELLS - 0.5) * cell) + 1 or not 0 <= top < bottom <= height:
        sys.stderr.write("count_tears: the band does not fit %dx%d\n" % (width, height))
        return 2
    count(sys.stdin.buffer, width, height, cell, top, bottom, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main())
