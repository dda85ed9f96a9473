"""A window capture against the frame dumps of the same run, with the on-screen overlay found.

Usage: window_overlay.py CAPTURE DUMP...

The draw rectangle is the bounds of the demo's clear colour, which fills the XFB's corners. Each
dump, scaled into that rectangle over the backbuffer's black, is what the window shows without
the overlay; the closest one (over the lower half, which no overlay reaches) stands for the frame
the capture holds. Where the capture differs from it in solid blocks (thin lines are scaling
differences at the picture's edges), the overlay's windows are. Prints:

  dump NAME
  outside MEAN            mean channel difference in the draw rectangle outside the overlay
  region X0 Y0 X1 Y1 text N backdrop D
                          one per overlay window: its bounds (exclusive), its pixels of
                          white text, and the median distance of its pixels from the UI's
                          default window background blended over the dump
"""

import sys

from PIL import Image, ImageChops, ImageFilter, ImageStat

CLEAR = (0x20, 0x30, 0x60)
# A channel step above what scaling gives inside flat areas.
STEP = 12
BLOCK = 4


def max_channel(image):
    r, g, b = image.split()
    return ImageChops.lighter(ImageChops.lighter(r, g), b)


def mean(image, box=None):
    return ImageStat.Stat(image.crop(box) if box else image).mean[0]


def regions(mask):
    """Bounds of the mask's connected areas, found on a grid of BLOCK-pixel cells."""
    width, height = mask.size
    cols, rows = (width + BLOCK - 1) // BLOCK, (height + BLOCK - 1) // BLOCK
    cells = mask.resize((cols, rows), Image.BOX).load()
    seen = set()
    found = []
    for row in range(rows):
        for col in range(cols):
            if cells[col, row] == 0 or (col, row) in seen:
                continue
            stack = [(col, row)]
            seen.add((col, row))
            x0, y0, x1, y1 = col, row, col, row
            while stack:
                cx, cy = stack.pop()
                x0, y0, x1, y1 = min(x0, cx), min(y0, cy), max(x1, cx), max(y1, cy)
                for nx, ny in ((cx + 1, cy), (cx - 1, cy), (cx, cy + 1), (cx, cy - 1)):
                    if 0 <= nx < cols and 0 <= ny < rows and (nx, ny) not in seen \
                            and cells[nx, ny] != 0:
                        seen.add((nx, ny))
                        stack.append((nx, ny))
            box = (x0 * BLOCK, y0 * BLOCK, min((x1 + 1) * BLOCK, width),
                   min((y1 + 1) * BLOCK, height))
            inner = mask.crop(box).getbbox()
            found.append((box[0] + inner[0], box[1] + inner[1], box[0] + inner[2],
                          box[1] + inner[3]))
    return found


def main():
    capture = Image.open(sys.argv[1]).convert('RGB')
    size = capture.size
    near_clear = max_channel(ImageChops.difference(capture, Image.new('RGB', size, CLEAR)))
    rect = near_clear.point(lambda v: 255 if v <= 4 else 0).getbbox()
    if rect is None:
        print('the capture has no clear colour')
        return 1

    def expected(path):
        canvas = Image.new('RGB', size, (0, 0, 0))
        dump = Image.open(path).convert('RGB').resize((rect[2] - rect[0], rect[3] - rect[1]))
        canvas.paste(dump, rect[:2])
        return canvas

    lower = (rect[0], (rect[1] + rect[3]) // 2, rect[2], rect[3])
    best = None
    for path in sys.argv[2:]:
        image = expected(path)
        score = mean(max_channel(ImageChops.difference(capture, image)), lower)
        if best is None or score < best[0]:
            best = (score, path, image)
    if best is None:
        print('no dumps')
        return 1
    _, path, beneath = best
    difference = max_channel(ImageChops.difference(capture, beneath))
    mask = difference.point(lambda v: 255 if v > STEP else 0)
    mask = mask.filter(ImageFilter.MinFilter(5)).filter(ImageFilter.MaxFilter(5))
    found = regions(mask)

    print(f'dump {path}')
    outside = difference.copy()
    covered = 0
    for box in found:
        outside.paste(0, box)
        left, top = max(box[0], rect[0]), max(box[1], rect[1])
        right, bottom = min(box[2], rect[2]), min(box[3], rect[3])
        covered += max(0, right - left) * max(0, bottom - top)
    area = (rect[2] - rect[0]) * (rect[3] - rect[1]) - covered
    total = mean(outside, rect) * (rect[2] - rect[0]) * (rect[3] - rect[1])
    print(f'outside {total / max(area, 1):.3f}')
    red, green, blue = capture.split()
    white = ImageChops.darker(ImageChops.darker(red, green), blue)
    shown_grey, beneath_grey = capture.convert('L'), beneath.convert('L')
    for box in found:
        text = sum(1 for v in white.crop(box).getdata() if v >= 200)
        # How far the window's background is from the UI's default window colour, grey 0.06 at
        # alpha 0.94, blended over the picture: the median over the window's pixels.
        deviations = sorted(
            abs(shown - (0.94 * 0.06 * 255 + 0.06 * under))
            for shown, under in zip(shown_grey.crop(box).getdata(),
                                    beneath_grey.crop(box).getdata()))
        backdrop = deviations[len(deviations) // 2]
        print(f'region {box[0]} {box[1]} {box[2]} {box[3]} text {text} backdrop {backdrop:.1f}')
    return 0


if __name__ == '__main__':
    sys.exit(main())
