#!/usr/bin/env python3
"""Reference model of the software EFB's XFB conversion, written from the register formats.

Usage: xfb_reference.py PLANE OUT left top right bottom c0 c1 c2 c3 c4 c5 c6 clamp_top
       clamp_bottom disable_filter gamma y_scale capacity

PLANE holds the 640 x 528 EFB colours as R, G, B bytes per pixel; gamma and y_scale are the
single-precision values written as decimal text. OUT receives the YUYV rows that fit in
`capacity` bytes.
"""
import math
import struct
import sys

WIDTH, HEIGHT = 640, 528


def f32(text):
    return struct.unpack("<f", struct.pack("<f", float(text)))[0]


def s8(v):
    v &= 0xFF
    return v - 256 if v >= 128 else v


def round_shift8(v):
    return (v >> 8) + ((v >> 7) & 1)


def main():
    plane = open(sys.argv[1], "rb").read()
    out_path = sys.argv[2]
    left, top, right, bottom = (int(v) for v in sys.argv[3:7])
    coefs = [int(v) for v in sys.argv[7:14]]
    clamp_top, clamp_bottom, disable_filter = (int(v) for v in sys.argv[14:17])
    gamma = f32(sys.argv[17])
    y_scale = f32(sys.argv[18])
    capacity = int(sys.argv[19])

    def pixel(x, y):
        o = (y * WIDTH + x) * 3
        return plane[o], plane[o + 1], plane[o + 2]

    upper = coefs[0] + coefs[1]
    middle = coefs[2] + coefs[3] + coefs[4]
    lower = coefs[5] + coefs[6]
    w, h = right - left, bottom - top
    rows = []
    for y in range(top, bottom):
        above = max(y - 1, top if clamp_top else 0)
        below = min(y + 1, (bottom if clamp_bottom else HEIGHT) - 1)
        line = []
        for x in range(left, right):
            a, m, b = pixel(x, above), pixel(x, y), pixel(x, below)
            rgb = []
            for i in range(3):
                if disable_filter:
                    s = m[i] * (upper + middle + lower)
                else:
                    s = a[i] * upper + m[i] * middle + b[i] * lower
                v = min(s >> 6, 255)
                g = math.pow(v / 255.0, 1.0 / gamma) * 255.0
                rgb.append(int(min(max(g, 0.0), 255.0)))
            r, g, b = rgb
            line.append((round_shift8(66 * r + 129 * g + 25 * b) & 0xFF,
                         s8(round_shift8(112 * b - 74 * g - 38 * r)),
                         s8(round_shift8(112 * r - 94 * g - 18 * b))))
        line = [line[0]] + line + [line[-1]]
        out = bytearray()
        for k in range(1, w + 1, 2):
            out.append((line[k][0] + 16) & 0xFF)
            out.append((((line[k - 1][1] + 2 * line[k][1] + line[k + 1][1]) >> 2) + 128) & 0xFF)
            out.append((line[k + 1][0] + 16) & 0xFF)
            out.append((((line[k - 1][2] + 2 * line[k][2] + line[k + 1][2]) >> 2) + 128) & 0xFF)
        rows.append(bytes(out[: 2 * w]))

    scaled = int(h * y_scale)
    scaled = min(scaled, capacity // (2 * w))
    result = bytearray()
    if scaled > 0:
        ratio = h / scaled
        for r in range(scaled):
            src = min(int(math.floor(r * ratio + 0.5)), h - 1)
            result += rows[src]
    open(out_path, "wb").write(bytes(result))


if __name__ == "__main__":
    main()
