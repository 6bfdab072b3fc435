#!/usr/bin/python3
"""Compares the editor inside two screenshots of the Standalone window (one per platform).

The windows around the editor differ (title bar, notification bar, borders), so the 770 x 507
editor is found in each: its place in the first capture is taken near the bottom centre, its
place in the second wherever it matches best. The editor's art is the same bitmap and vector
drawing on every platform; text is drawn by each platform's font engine and differs, so the
comparison passes when nearly all pixels agree, and prints how many do.

Usage: compare_editor.py REFERENCE.png OTHER.png [MIN_FRACTION]   (default 0.95)
"""
import sys

import numpy as np
from PIL import Image

WIDTH, HEIGHT = 770, 507
TOLERANCE = 3  # per channel, out of 255


def load(path):
    return np.asarray(Image.open(path).convert("RGB"), dtype=np.int16)


def agreement(a, b, step=1):
    close = np.all(np.abs(a[::step, ::step] - b[::step, ::step]) <= TOLERANCE, axis=2)
    return float(np.mean(close))


def best_placement(reference_region, capture, step):
    best = (-1.0, 0, 0)
    for y in range(0, capture.shape[0] - HEIGHT + 1):
        for x in range(0, capture.shape[1] - WIDTH + 1):
            score = agreement(reference_region, capture[y:y + HEIGHT, x:x + WIDTH], step)
            if score > best[0]:
                best = (score, x, y)
    return best


def main():
    if len(sys.argv) not in (3, 4):
        print(__doc__, file=sys.stderr)
        return 2
    minimum = float(sys.argv[3]) if len(sys.argv) == 4 else 0.95
    reference, other = load(sys.argv[1]), load(sys.argv[2])
    for name, image in ((sys.argv[1], reference), (sys.argv[2], other)):
        if image.shape[0] < HEIGHT or image.shape[1] < WIDTH:
            print(f"{name}: {image.shape[1]} x {image.shape[0]} is smaller than the editor")
            return 1

    best = (-1.0, 0, 0, 0, 0)
    # The reference window holds the editor at its bottom, inside a border of a pixel or two.
    for ry in range(reference.shape[0] - HEIGHT - 3, reference.shape[0] - HEIGHT + 1):
        for rx in range((reference.shape[1] - WIDTH) // 2 - 1, (reference.shape[1] - WIDTH) // 2 + 2):
            if ry < 0 or rx < 0 or rx + WIDTH > reference.shape[1]:
                continue
            region = reference[ry:ry + HEIGHT, rx:rx + WIDTH]
            score, ox, oy = best_placement(region, other, step=4)
            if score > best[0]:
                best = (score, rx, ry, ox, oy)

    _, rx, ry, ox, oy = best
    fraction = agreement(reference[ry:ry + HEIGHT, rx:rx + WIDTH], other[oy:oy + HEIGHT, ox:ox + WIDTH])
    print(f"editor at ({rx}, {ry}) and ({ox}, {oy}): {fraction:.2%} of its pixels agree")
    return 0 if fraction >= minimum else 1


if __name__ == "__main__":
    sys.exit(main())
