#!/usr/bin/env python3
"""Compares the frame dumps of two runs: the same files (framedump_N.png), each pair of one size
and every pixel's R, G and B within the tolerance (default 2).

  compare_frame_dumps.py FOLDER_A FOLDER_B [--tolerance N]

Prints one line per frame and exit status 0 when every frame agrees, 1 when one does not or a
folder has no dumps or other ones, 2 when a file cannot be read.
"""
import argparse
import os
import sys

from PIL import Image, ImageChops


def dumps(folder):
    return sorted(name for name in os.listdir(folder) if name.endswith(".png"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("first")
    parser.add_argument("second")
    parser.add_argument("--tolerance", type=int, default=2)
    args = parser.parse_args()

    names = dumps(args.first)
    others = dumps(args.second)
    if not names or names != others:
        print(f"the dumps differ: {len(names)} in {args.first}, {len(others)} in {args.second}")
        return 1
    agree = True
    for name in names:
        try:
            first = Image.open(os.path.join(args.first, name)).convert("RGB")
            second = Image.open(os.path.join(args.second, name)).convert("RGB")
        except OSError as error:
            print(f"{name}: {error}")
            return 2
        if first.size != second.size:
            print(f"{name}: {first.size[0]}x{first.size[1]} against {second.size[0]}x{second.size[1]}")
            agree = False
            continue
        # The largest channel difference of each pixel, counted above the tolerance.
        difference = ImageChops.difference(first, second)
        largest = max(band.getextrema()[1] for band in difference.split())
        over = sum(difference.point(lambda v: 255 if v > args.tolerance else 0).convert("L")
                   .histogram()[1:])
        print(f"{name}: {first.size[0]}x{first.size[1]}, largest difference {largest}, "
              f"{over} pixels over {args.tolerance}")
        agree = agree and over == 0
    return 0 if agree else 1


if __name__ == "__main__":
    sys.exit(main())
