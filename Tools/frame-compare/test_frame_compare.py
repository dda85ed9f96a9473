#!/usr/bin/env python3
"""Checks the frame-comparison tool on small frames: a flat rectangle drawn over a clear colour,
with single pixels changed inside it, on its edge and beside it."""

import json
import os
import subprocess
import sys
import tempfile

from PIL import Image

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "frame_compare.py")
CLEAR = (20, 40, 60)
QUAD = (200, 120, 80)


def scene():
    """A 32x24 frame: the clear colour with a flat quad over x 8..23, y 6..17."""
    image = Image.new("RGB", (32, 24), CLEAR)
    for y in range(6, 18):
        for x in range(8, 24):
            image.putpixel((x, y), QUAD)
    return image


def changed(changes):
    image = scene()
    for (x, y), delta in changes:
        image.putpixel((x, y), tuple(min(255, c + delta) for c in image.getpixel((x, y))))
    return image


def run(tmp, reference, candidate, *options):
    ref_path = os.path.join(tmp, "reference.png")
    cand_path = os.path.join(tmp, "candidate.png")
    reference.save(ref_path)
    candidate.save(cand_path)
    result = subprocess.run([sys.executable, TOOL, ref_path, cand_path, "--json", *options],
                            capture_output=True, text=True, check=False)
    report = json.loads(result.stdout) if result.stdout.strip() else None
    return result.returncode, report, result.stderr


def main():
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        mask = Image.new("L", (32, 24), 0)
        mask.putpixel((15, 12), 255)
        mask_path = os.path.join(tmp, "edges.png")
        mask.save(mask_path)
        # (name, changes to the candidate, options, status, failed pixels, listed pixels)
        cases = [
            ("identical frames", [], [], 0, [], []),
            ("inside within the tolerance", [((15, 12), 2)], [], 0, [], []),
            ("inside past the tolerance", [((15, 12), 3)], [], 1, [[15, 12]], []),
            ("on the quad's edge", [((8, 10), 50)], [], 0, [], [[8, 10]]),
            ("beside the edge, outside", [((7, 10), 50)], [], 0, [], [[7, 10]]),
            ("two pixels inside the edge", [((10, 10), 3)], [], 1, [[10, 10]], []),
            ("a wider tolerance", [((15, 12), 5)], ["--tolerance", "5"], 0, [], []),
            ("an edge mask given", [((15, 12), 9)], ["--edges", mask_path], 0, [], [[15, 12]]),
            ("a mask replaces the derived edges", [((8, 10), 9)], ["--edges", mask_path], 1,
             [[8, 10]], []),
        ]
        # A named departure exempts its rectangle, inclusive of its far corner, and no more.
        departure = ["--departure", "12,10,15,12"]
        departure_cases = [
            ("inside a departure", [((15, 12), 40)], 0, [], [[15, 12]]),
            ("just outside a departure", [((16, 12), 40), ((15, 13), 40)], 1,
             [[16, 12], [15, 13]], []),
            ("a second departure", [((15, 12), 40), ((20, 15), 40)], 0, [],
             [[15, 12], [20, 15]]),
        ]
        for name, changes, status, failed, departing in departure_cases:
            options = departure + (["--departure", "20,15,20,15"] if "second" in name else [])
            code, report, err = run(tmp, scene(), changed(changes), *options)
            if code != status or report["failed"] != failed or report["departing"] != departing:
                failures.append(f"{name}: status {code}, report {report}, {err}")
        for bad in ("12,10,15", "15,10,12,12", "a,b,c,d"):
            code, report, err = run(tmp, scene(), scene(), "--departure", bad)
            if code != 2 or report is not None:
                failures.append(f"departure {bad}: status {code}, {report}, {err}")
        for name, changes, options, status, failed, listed in cases:
            code, report, err = run(tmp, scene(), changed(changes), *options)
            if code != status or report["failed"] != failed or report["listed"] != listed:
                failures.append(f"{name}: status {code}, report {report}, {err}")

        # RGB565 exemption: differences below the 5/6/5 quantum vanish, larger ones do not.
        low_bits = scene()
        low_bits.putpixel((15, 12), (QUAD[0] + 7, QUAD[1] + 3, QUAD[2] + 7))
        code, report, _ = run(tmp, scene(), low_bits, "--quantize", "rgb565")
        if code != 0:
            failures.append(f"rgb565 low bits: status {code}, {report}")
        code, _, _ = run(tmp, scene(), low_bits)
        if code != 1:
            failures.append(f"low bits without the exemption: status {code}")

        # Unreadable or mismatched inputs: status 2 and a message, never a pass.
        code, _, err = run(tmp, scene(), Image.new("RGB", (31, 24), CLEAR))
        if code != 2 or "sizes differ" not in err:
            failures.append(f"size mismatch: status {code}, {err}")
        cut_path = os.path.join(tmp, "cut.png")
        scene().save(cut_path)
        with open(cut_path, "rb") as file:
            head = file.read(60)
        with open(cut_path, "wb") as file:
            file.write(head)
        result = subprocess.run([sys.executable, TOOL, cut_path, cut_path], capture_output=True,
                                text=True, check=False)
        if result.returncode != 2 or "cannot read" not in result.stderr:
            failures.append(f"cut PNG: status {result.returncode}, {result.stderr}")

        # ImageMagick's second opinion counts the one pixel past the tolerance.
        code, report, _ = run(tmp, scene(), changed([((15, 12), 40)]), "--magick")
        if report.get("magick_differing_pixels") not in (None, 1):
            failures.append(f"magick count: {report}")

    for failure in failures:
        print("FAIL", failure)
    print(f"{len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
