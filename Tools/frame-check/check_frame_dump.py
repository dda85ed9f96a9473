#!/usr/bin/env python3
"""Checks one frame dump of a run: a valid PNG (pngcheck), of the presented size, whose probe
pixels have the colours the demo's GX words give them.

  check_frame_dump.py FRAME.png [--size WIDTHxHEIGHT] [--probe X,Y=RRGGBB ...] [--tolerance N]

A probe's position is in the console's 640x480 XFB; it is scaled to the dump's size, and the
colour must agree within the tolerance (default 2) in each of R, G and B. Exit status 0 when
everything holds, 1 when something does not, 2 when the file cannot be read.
"""
import argparse
import subprocess
import sys

from PIL import Image

XFB_WIDTH = 640
XFB_HEIGHT = 480


def parse_size(text):
    width, height = text.lower().split("x")
    return int(width), int(height)


def parse_probe(text):
    where, colour = text.split("=")
    x, y = (int(v) for v in where.split(","))
    value = int(colour, 16)
    return x, y, ((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("frame")
    parser.add_argument("--size", type=parse_size)
    parser.add_argument("--probe", type=parse_probe, action="append", default=[])
    parser.add_argument("--tolerance", type=int, default=2)
    args = parser.parse_args()

    check = subprocess.run(["pngcheck", args.frame], capture_output=True, text=True)
    if check.returncode != 0:
        print(f"pngcheck: {check.stdout.strip()} {check.stderr.strip()}")
        return 1
    try:
        image = Image.open(args.frame).convert("RGB")
    except OSError as error:
        print(f"cannot read {args.frame}: {error}")
        return 2

    ok = True
    if args.size and image.size != args.size:
        print(f"size: {image.size[0]}x{image.size[1]}, expected {args.size[0]}x{args.size[1]}")
        ok = False
    for x, y, expected in args.probe:
        px = min(image.size[0] - 1, x * image.size[0] // XFB_WIDTH)
        py = min(image.size[1] - 1, y * image.size[1] // XFB_HEIGHT)
        actual = image.getpixel((px, py))
        if any(abs(a - e) > args.tolerance for a, e in zip(actual, expected)):
            print(f"probe {x},{y} ({px},{py}): {actual}, expected {expected}")
            ok = False
    print(f"{args.frame}: {'ok' if ok else 'FAILED'} ({image.size[0]}x{image.size[1]}, "
          f"{len(args.probe)} probes)")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
