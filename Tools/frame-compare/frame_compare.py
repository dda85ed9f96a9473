#!/usr/bin/env python3
"""Compares a backend's frame with the reference frame of the same frame number.

The software renderer is the reference: it follows the console's integer rules, so the hardware
backends are held to it within a tolerance rather than byte for byte:

  * a pixel more than one pixel away from every primitive edge must agree within +-2 in each of
    R, G, B (the tolerance, --tolerance);
  * an edge pixel, or one next to an edge, may differ by any amount: rasterisers of different
    GPUs place coverage and interpolate differently along edges; such pixels are listed, never
    failed.

Where the edges are: given as a mask image (--edges: any non-zero pixel is on an edge), for
instance the coverage that the software renderer or a Python reference wrote; without a mask
they are taken from the reference frame itself, where neighbouring pixels differ by more than
--edge-step in a channel (a primitive's boundary against the clear colour or another primitive;
a smooth gradient inside a primitive changes by less per pixel). Either map is widened by one
pixel, since "more than one pixel from any edge" is what must agree.

A named departure (--departure X0,Y0,X1,Y1, inclusive, repeatable) is a rectangle where the
backend departs from the reference by a rule of its own, a draw whose departure the caller has
named: its pixels off the edges past the tolerance are counted as departing and listed, never
failed. Only the rectangle is exempt, so what lies around the departing draw is still held to
the tolerance.

Named exemptions: --quantize rgb565 compares both frames after reducing them to 5/6/5 bits (the
software renderer keeps an RGB565 EFB at 8 bits per channel), --quantize rgba6 reduces them to 6
bits per channel (the software renderer dithers an RGBA6 EFB), and --tolerance widens the bound.

With --magick, ImageMagick's `compare -metric AE` counts the differing pixels as a second
opinion; its figure is printed beside ours and does not decide the result.

Exit status: 0 when the frames agree, 1 when they do not, 2 when an input cannot be read or the
sizes differ. The report goes to standard output, one "key: value" line each, then the listed
pixels; --json writes the same facts as one JSON object.
"""

import argparse
import json
import shutil
import subprocess
import sys

from PIL import Image, ImageChops, ImageFilter, UnidentifiedImageError

QUANTIZE_BITS = {"rgb565": (5, 6, 5), "rgba6": (6, 6, 6)}


class FrameError(Exception):
    pass


def load_rgb(path):
    try:
        with Image.open(path) as image:
            image.load()
            return image.convert("RGB")
    except (OSError, UnidentifiedImageError) as error:
        raise FrameError(f"cannot read {path}: {error}") from error


def quantize(image, bits):
    if bits is None:
        return image
    tables = []
    for channel_bits in bits:
        shift = 8 - channel_bits
        tables += [(value >> shift) << shift for value in range(256)]
    return image.point(tables)


def channel_max(image):
    """The largest of the three channels of each pixel, as a greyscale image."""
    red, green, blue = image.split()
    return ImageChops.lighter(ImageChops.lighter(red, green), blue)


def edge_map_from_reference(reference, step):
    """255 where a pixel differs from its right or lower neighbour by more than the step."""
    width, height = reference.size
    edges = Image.new("L", reference.size, 0)
    above = [value > step and 255 for value in range(256)]
    for dx, dy in ((1, 0), (0, 1)):
        if width <= dx or height <= dy:
            continue
        first = reference.crop((0, 0, width - dx, height - dy))
        second = reference.crop((dx, dy, width, height))
        steps = channel_max(ImageChops.difference(first, second)).point(above)
        edges.paste(ImageChops.lighter(edges.crop((0, 0, width - dx, height - dy)), steps),
                    (0, 0))
        edges.paste(ImageChops.lighter(edges.crop((dx, dy, width, height)), steps), (dx, dy))
    return edges


def edge_map_from_mask(path, size):
    try:
        with Image.open(path) as image:
            mask = image.convert("L")
    except (OSError, UnidentifiedImageError) as error:
        raise FrameError(f"cannot read edge map {path}: {error}") from error
    if mask.size != size:
        raise FrameError(f"edge map {path} is {mask.size[0]}x{mask.size[1]}, frames are "
                         f"{size[0]}x{size[1]}")
    return mask.point([value and 255 for value in range(256)])


def widen(edges):
    return edges.filter(ImageFilter.MaxFilter(3))


def departure_rectangle(text):
    try:
        x0, y0, x1, y1 = (int(part) for part in text.split(","))
    except ValueError as error:
        raise argparse.ArgumentTypeError(f"not X0,Y0,X1,Y1: {text}") from error
    if x0 > x1 or y0 > y1 or min(x0, y0) < 0:
        raise argparse.ArgumentTypeError(f"an empty or negative rectangle: {text}")
    return x0, y0, x1, y1


def departure_map(rectangles, size):
    """255 inside any of the inclusive rectangles."""
    departing = Image.new("L", size, 0)
    for x0, y0, x1, y1 in rectangles:
        departing.paste(255, (x0, y0, x1 + 1, y1 + 1))
    return departing


def compare(reference, candidate, edges, tolerance, departing=None):
    width = reference.size[0]
    differences = channel_max(ImageChops.difference(reference, candidate)).getdata()
    on_edge = edges.getdata()
    in_departure = departing.getdata() if departing is not None else None
    ref = reference.getdata()
    cand = candidate.getdata()
    failed = []
    listed = []
    departed = []
    max_inside = 0
    for index, difference in enumerate(differences):
        if on_edge[index]:
            if difference > tolerance:
                listed.append((index % width, index // width, ref[index], cand[index]))
            continue
        if in_departure is not None and in_departure[index]:
            if difference > tolerance:
                departed.append((index % width, index // width, ref[index], cand[index]))
            continue
        if difference > max_inside:
            max_inside = difference
        if difference > tolerance:
            failed.append((index % width, index // width, ref[index], cand[index]))
    return failed, listed, departed, max_inside


def magick_count(reference_path, candidate_path, tolerance):
    tool = shutil.which("compare")
    if not tool:
        return None
    # The fuzz is a colour distance; a tolerance of t per channel is at most t*sqrt(3) apart.
    fuzz = 100.0 * tolerance * 1.7321 / 255.0
    result = subprocess.run([tool, "-metric", "AE", "-fuzz", f"{fuzz:.4f}%", reference_path,
                             candidate_path, "null:"], capture_output=True, text=True, check=False)
    figure = result.stderr.strip().split(" ")[0]
    try:
        return int(float(figure))
    except ValueError:
        return None


def main(argv):
    parser = argparse.ArgumentParser(description="Compare a frame with the reference frame.")
    parser.add_argument("reference", help="the software renderer's (or a reference model's) PNG")
    parser.add_argument("candidate", help="the backend's PNG of the same frame number")
    parser.add_argument("--edges", help="edge mask PNG (non-zero: on a primitive edge)")
    parser.add_argument("--edge-step", type=int, default=24,
                        help="without --edges: a step between neighbours that marks an edge")
    parser.add_argument("--tolerance", type=int, default=2, help="per-channel bound inside")
    parser.add_argument("--quantize", choices=sorted(QUANTIZE_BITS), help="named exemption")
    parser.add_argument("--departure", type=departure_rectangle, action="append", default=[],
                        help="X0,Y0,X1,Y1: a named departing draw's rectangle (repeatable)")
    parser.add_argument("--max-listed", type=int, default=20, help="edge pixels printed")
    parser.add_argument("--magick", action="store_true", help="ImageMagick's count beside ours")
    parser.add_argument("--json", action="store_true", help="report as one JSON object")
    args = parser.parse_args(argv)

    try:
        reference = load_rgb(args.reference)
        candidate = load_rgb(args.candidate)
        if reference.size != candidate.size:
            raise FrameError(f"sizes differ: {reference.size[0]}x{reference.size[1]} against "
                             f"{candidate.size[0]}x{candidate.size[1]}")
        bits = QUANTIZE_BITS.get(args.quantize)
        reference = quantize(reference, bits)
        candidate = quantize(candidate, bits)
        width, height = reference.size
        if args.edges:
            edges = edge_map_from_mask(args.edges, reference.size)
        else:
            edges = edge_map_from_reference(reference, args.edge_step)
        edges = widen(edges)
    except FrameError as error:
        print(f"frame-compare: {error}", file=sys.stderr)
        return 2

    departing = departure_map(args.departure, reference.size) if args.departure else None
    failed, listed, departed, max_inside = compare(reference, candidate, edges, args.tolerance,
                                                   departing)
    report = {
        "size": f"{width}x{height}",
        "tolerance": args.tolerance,
        "edge_pixels": sum(1 for value in edges.getdata() if value),
        "max_difference_inside": max_inside,
        "failed_pixels": len(failed),
        "listed_edge_pixels": len(listed),
        "departing_pixels": len(departed),
        "result": "agree" if not failed else "differ",
    }
    if args.magick:
        report["magick_differing_pixels"] = magick_count(args.reference, args.candidate,
                                                         args.tolerance)
    if args.json:
        report["failed"] = [list(p[:2]) for p in failed[:args.max_listed]]
        report["listed"] = [list(p[:2]) for p in listed[:args.max_listed]]
        report["departing"] = [list(p[:2]) for p in departed[:args.max_listed]]
        print(json.dumps(report))
    else:
        for key, value in report.items():
            print(f"{key}: {value}")
        for kind, pixels in (("failed", failed), ("edge", listed), ("departing", departed)):
            for x, y, a, b in pixels[:args.max_listed]:
                print(f"{kind} ({x},{y}): reference {a} candidate {b}")
    return 0 if not failed else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
