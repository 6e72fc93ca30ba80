#!/usr/bin/env python3
"""Picks the frames of a contact sheet: one from each of N equal spans of a
recording, the one in its span that shows the most click-ring red below the
demo scene's colour bars (the bars themselves hold red), else the span's first.

Reads raw rgb24 frames of WIDTHxHEIGHT on standard input (the lower third of each
frame is enough: pass it cropped); prints an ffmpeg select expression.
Usage: contact_frames.py WIDTH HEIGHT FRAMES [N]
"""
import sys


def ring_pixels(frame, width, height):
    count = 0
    stride = width * 3
    for y in range(0, height, 2):
        row = frame[y * stride:(y + 1) * stride]
        # Every second pixel: a ring is two pixels wide and tens long.
        for r, g, b in zip(row[0::6], row[1::6], row[2::6]):
            if r > 190 and g < 70 and b < 70:
                count += 1
    return count


def main():
    width, height, frames = (int(a) for a in sys.argv[1:4])
    spans = int(sys.argv[4]) if len(sys.argv) > 4 else 9
    size = width * height * 3
    scores = []
    data = sys.stdin.buffer
    while len(scores) < frames:
        frame = data.read(size)
        if len(frame) < size:
            break
        scores.append(ring_pixels(frame, width, height))
    total = len(scores)
    if total == 0:
        print("eq(n,0)")
        return
    spans = min(spans, total)
    chosen = []
    for i in range(spans):
        span = range(i * total // spans, (i + 1) * total // spans)
        chosen.append(max(span, key=lambda n: (scores[n], -n)))
    print("+".join("eq(n,%d)" % n for n in chosen))


if __name__ == "__main__":
    main()
