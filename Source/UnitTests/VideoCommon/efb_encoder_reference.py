#!/usr/bin/env python3
"""Reference EFB-to-RAM encoder: the bytes an EFB copy writes into guest memory, for every copy
format, from the pixels it reads.

Written from the encoding rules (the copy filter's three row sums, clamping and overflow, gamma,
the intensity conversion, each format's bits and block layout), texel by texel, so that it
shares nothing with the shaders it checks.

  check TABLE COPIES
      TABLE is the demo's copy table (big-endian words: count, source size, then per copy
      trigger, destination, stride, filter 0, filter 1, pixel format); COPIES the guest memory
      of its copies, one 4 KiB slot each. The RGBA8 copies made with the identity filter, one of
      each colour format of the EFB and one of depth, give the pixels; every other copy must
      equal their encoding, and every encoding decodes back to the quantised pixels. Prints "ok", or each
      copy that differs and where, and exits 1.
  selftest
      the worked values of the rules
"""
import itertools
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import texture_decoder_reference as decoder  # noqa: E402

SLOT_SIZE = 0x1000
# Copy format: (block width, block height, bytes per block).
BLOCKS = {0: (8, 8, 32), 1: (8, 4, 32), 2: (8, 4, 32), 3: (4, 4, 32), 4: (4, 4, 32),
          5: (4, 4, 32), 6: (4, 4, 64), 7: (8, 4, 32), 8: (8, 4, 32), 9: (8, 4, 32),
          10: (8, 4, 32), 11: (4, 4, 32), 12: (4, 4, 32)}
# The single channel of the one-byte formats and the two of the two-byte ones (r g b a = 0-3).
ONE_CHANNEL = {1: 0, 7: 3, 8: 0, 9: 1, 10: 2}
TWO_CHANNELS = {3: (3, 0), 11: (1, 0), 12: (2, 1)}
# The texture format each copy format decodes as.
DECODES_AS = {0: 0, 1: 1, 2: 2, 3: 3, 4: 4, 5: 5, 6: 6, 7: 1, 8: 1, 9: 1, 10: 1, 11: 3, 12: 3}
GAMMA = (1.0, 1.7, 2.2, 2.2)
PIXEL_RGB8_Z24 = 0
PIXEL_Z24 = 3


class Copy:
    def __init__(self, words):
        self.trigger, self.dest, self.stride, f0, f1, self.pixel_format = words
        self.format = ((self.trigger >> 4) & 7) | (self.trigger & 8)
        self.gamma = GAMMA[(self.trigger >> 7) & 3]
        self.half = bool(self.trigger & (1 << 9))
        self.intensity = (self.trigger >> 15) & 3 == 3
        self.depth = self.pixel_format == PIXEL_Z24
        w = [f0 & 63, (f0 >> 6) & 63, (f0 >> 12) & 63, (f0 >> 18) & 63,
             f1 & 63, (f1 >> 6) & 63, (f1 >> 12) & 63]
        self.sums = (w[0] + w[1], w[2] + w[3] + w[4], w[5] + w[6])

    def is_source(self):
        return (self.format == 6 and self.sums == (0, 64, 0) and self.gamma == 1.0 and
                not self.half and not self.intensity)

    def describe(self):
        return (f"format {self.format} from pixel format {self.pixel_format}"
                f"{' intensity' if self.intensity else ''}{' half' if self.half else ''}"
                f" gamma {self.gamma} filter {self.sums}")


def decode_rgba8(data, size, stride):
    """Texels (r, g, b, a) of an RGBA8 copy, rows of size."""
    out = [[None] * size for _ in range(size)]
    for y in range(size):
        for x in range(size):
            block = (y // 4) * stride + (x // 4) * 64
            i = (y % 4) * 4 + (x % 4)
            a, r = data[block + 2 * i], data[block + 2 * i + 1]
            g, b = data[block + 32 + 2 * i], data[block + 32 + 2 * i + 1]
            out[y][x] = (r, g, b, a)
    return out


def filtered(pixels, copy, x, y):
    """The copy filter, gamma and intensity applied to the texel at (x, y) of the output."""
    size = len(pixels)
    # The rows above and below are clamped to the copied rectangle.
    up, mid, down = (pixels[max(y - 1, 0)][x], pixels[y][x], pixels[min(y + 1, size - 1)][x])
    rgb = [up[c] * copy.sums[0] + mid[c] * copy.sums[1] + down[c] * copy.sums[2]
           for c in range(3)]
    return finished(copy, rgb, mid[3])


def finished(copy, weighted, alpha):
    """From the filter's weighted row sums on: the scale back, overflow, clamp, gamma and the
    intensity conversion."""
    rgb = []
    for v in weighted:
        v >>= 6
        if sum(copy.sums) >= 128:
            v &= 0x1FF
        rgb.append(min(v, 255))
    if copy.gamma != 1.0:
        rgb = [int(round((v / 255.0) ** (1.0 / copy.gamma) * 255.0)) for v in rgb]
    if copy.intensity:
        r, g, b = rgb

        def half_up(v):
            v &= 0xFFFFFFFF
            return (v >> 8) + ((v >> 7) & 1)
        rgb = [half_up(66 * r + 129 * g + 25 * b + 16 * 256),
               half_up(-38 * r - 74 * g + 112 * b + 128 * 256),
               half_up(112 * r - 94 * g - 18 * b + 128 * 256)]
    return (rgb[0], rgb[1], rgb[2], alpha)


def texel_bytes(fmt, t):
    """The bytes of one texel in its block, as (offset within the texel's run, value) pairs are
    laid out by encode(); here the texel's own bits."""
    r, g, b, a = t
    if fmt == 4:
        v = (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3)
        return [v >> 8, v & 0xFF]
    if fmt == 5:
        if a >= 224:
            v = 0x8000 | (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3)
        else:
            v = (a >> 5) << 12 | (r >> 4) << 8 | (g >> 4) << 4 | (b >> 4)
        return [v >> 8, v & 0xFF]
    if fmt in ONE_CHANNEL:
        return [t[ONE_CHANNEL[fmt]]]
    if fmt in TWO_CHANNELS:
        first, second = TWO_CHANNELS[fmt]
        return [t[first], t[second]]
    if fmt == 2:
        return [(a >> 4) << 4 | (r >> 4)]
    raise ValueError(fmt)


def encode(copy, texels, width, height):
    bw, bh, block_bytes = BLOCKS[copy.format]
    out = bytearray(copy.stride * ((height + bh - 1) // bh))
    for by in range(0, height, bh):
        for bx in range(0, width, bw):
            base = (by // bh) * copy.stride + (bx // bw) * block_bytes
            block = [texels[by + j][bx + i] for j in range(bh) for i in range(bw)]
            if copy.format == 6:
                for i, (r, g, b, a) in enumerate(block):
                    out[base + 2 * i:base + 2 * i + 2] = bytes((a, r))
                    out[base + 32 + 2 * i:base + 32 + 2 * i + 2] = bytes((g, b))
            elif copy.format == 0:
                for i in range(0, len(block), 2):
                    out[base + i // 2] = (block[i][0] >> 4) << 4 | (block[i + 1][0] >> 4)
            else:
                offset = base
                for t in block:
                    for value in texel_bytes(copy.format, t):
                        out[offset] = value
                        offset += 1
    return bytes(out)


def quantised(fmt, t):
    """What the texture decoders give back for a texel encoded in a copy format."""
    r, g, b, a = t
    if fmt == 0:
        i = decoder.e4(r >> 4)
        return (i, i, i, i)
    if fmt in ONE_CHANNEL:
        i = t[ONE_CHANNEL[fmt]]
        return (i, i, i, i)
    if fmt == 2:
        i = decoder.e4(r >> 4)
        return (i, i, i, decoder.e4(a >> 4))
    if fmt in TWO_CHANNELS:
        first, second = TWO_CHANNELS[fmt]
        return (t[second], t[second], t[second], t[first])
    if fmt == 4:
        return (decoder.e5(r >> 3), decoder.e6(g >> 2), decoder.e5(b >> 3), 255)
    if fmt == 5:
        if a >= 224:
            return (decoder.e5(r >> 3), decoder.e5(g >> 3), decoder.e5(b >> 3), 255)
        return (decoder.e4(r >> 4), decoder.e4(g >> 4), decoder.e4(b >> 4), decoder.e3(a >> 5))
    return t


def check_half(copy, n, got, pixels, width, height):
    """A half-scale copy reads each 2 x 2 quad's mean through the host's bilinear filter, which
    rounds on its own terms: each channel of the mean may be any whole value within 1 of the
    exact one. Every texel must decode as the encoding of one such mean."""
    # The EFB's bit depth applies to the mean, not to the pixels the source copy holds.
    if copy.sums != (0, 64, 0) or copy.pixel_format not in (PIXEL_RGB8_Z24, PIXEL_Z24):
        return (f"copy {n} ({copy.describe()}): half scale is checked with the identity filter "
                "from an RGB8 or depth EFB only")
    decoded = decoder.decode(DECODES_AS[copy.format], 0, width, height, got, b"")
    for y in range(height):
        for x in range(width):
            quad = [pixels[2 * y + dy][2 * x + dx] for dy in (0, 1) for dx in (0, 1)]
            sums = [sum(q[c] for q in quad) for c in range(3)]
            choices = [range(max(0, -((4 - s) // 4)), min(255, (s + 4) // 4) + 1) for s in sums]
            texel = tuple(decoded[4 * (y * width + x):4 * (y * width + x) + 4])
            alpha = quad[0][3]
            if not any(quantised(copy.format, finished(copy, [64 * v for v in mean], alpha)) ==
                       texel for mean in itertools.product(*choices)):
                exact = tuple(s / 4 for s in sums)
                return (f"copy {n} ({copy.describe()}): texel ({x}, {y}) decodes to {texel}, "
                        f"the encoding of no mean within 1 of {exact}")
    return None


def check(table_path, copies_path):
    table = open(table_path, "rb").read()
    memory = open(copies_path, "rb").read()
    count, size = struct.unpack_from(">II", table, 0)
    if count == 0 or size == 0 or size > 64 or 8 + 24 * count > len(table):
        print(f"bad table: {count} copies of {size} pixels")
        return 1
    copies = [Copy(struct.unpack_from(">6I", table, 8 + 24 * i)) for i in range(count)]
    if len(memory) < count * SLOT_SIZE:
        print(f"{len(memory)} bytes of copies, {count * SLOT_SIZE} wanted")
        return 1
    slots = [memory[i * SLOT_SIZE:(i + 1) * SLOT_SIZE] for i in range(count)]
    sources = {}
    for copy, data in zip(copies, slots):
        if copy.is_source():
            sources.setdefault(copy.pixel_format, decode_rgba8(data, size, copy.stride))
    missing = {copy.pixel_format for copy in copies} - set(sources)
    if missing:
        print(f"the table has no RGBA8 source copy of pixel formats {sorted(missing)}")
        return 1
    # An RGB8 EFB reads with alpha 255, and so does depth (as high, middle and low byte).
    failures = []
    for pixel_format in (PIXEL_RGB8_Z24, PIXEL_Z24):
        if any(p[3] != 255 for row in sources.get(pixel_format, []) for p in row):
            failures.append(f"the source of pixel format {pixel_format} has an alpha below 255")
    for n, (copy, data) in enumerate(zip(copies, slots)):
        width = height = size // 2 if copy.half else size
        texels = [[filtered(sources[copy.pixel_format], copy, x, y) for x in range(width)]
                  for y in range(height)]
        want = encode(copy, texels, width, height)
        got = data[:len(want)]
        if copy.half:
            # The quad's mean is the host's bilinear filter, which may round either way: each
            # texel decodes as the mean rounded down or up, channel by channel.
            failure = check_half(copy, n, got, sources[copy.pixel_format], width, height)
            if failure:
                failures.append(failure)
            continue
        if got != want:
            first = next(i for i, (a, b) in enumerate(zip(got, want)) if a != b)
            failures.append(f"copy {n} ({copy.describe()}): byte {first} is {got[first]:#04x}, "
                            f"the encoder gives {want[first]:#04x}")
            continue
        decoded = decoder.decode(DECODES_AS[copy.format], 0, width, height, want, b"")
        for y in range(height):
            for x in range(width):
                expect = quantised(copy.format, texels[y][x])
                texel = tuple(decoded[4 * (y * width + x):4 * (y * width + x) + 4])
                if texel != expect:
                    failures.append(f"copy {n} ({copy.describe()}): texel ({x}, {y}) decodes to "
                                    f"{texel}, not {expect}")
                    break
            else:
                continue
            break
    if failures:
        print("\n".join(failures))
        return 1
    print("ok")
    return 0


def selftest():
    copy = Copy((6 << 4, 0, 512, 21 << 12 | 22 << 18, 21, 0))
    assert copy.is_source() and copy.sums == (0, 64, 0)
    pixels = [[(200, 100, 50, 255)] * 4 for _ in range(4)]
    assert filtered(pixels, copy, 1, 1) == (200, 100, 50, 255)
    # Sums of 160 wrap at 9 bits before the clamp: 200 * 160 >> 6 = 500 stays, 255 after.
    overflow = Copy((6 << 4, 0, 512, 10 | 10 << 6 | 40 << 12 | 40 << 18, 40 | 10 << 6 | 10 << 12,
                     0))
    assert filtered(pixels, overflow, 0, 0)[0] == 255
    assert filtered([[(255, 255, 255, 255)] * 4] * 4, overflow, 0, 0)[0] == (637 & 0x1FF)
    # Intensity of white is 235, of black 16.
    intensity = Copy((1 << 4 | 3 << 15, 0, 128, 21 << 12 | 22 << 18, 21, 0))
    assert filtered([[(255, 255, 255, 255)] * 4] * 4, intensity, 0, 0)[0] == 235
    assert filtered([[(0, 0, 0, 255)] * 4] * 4, intensity, 0, 0)[0] == 16
    assert texel_bytes(5, (255, 0, 0, 224)) == [0xFC, 0x00]
    assert texel_bytes(5, (255, 0, 0, 223)) == [0x6F, 0x00]
    assert texel_bytes(4, (255, 255, 255, 255)) == [0xFF, 0xFF]
    assert texel_bytes(11, (1, 2, 3, 4)) == [2, 1] and texel_bytes(12, (1, 2, 3, 4)) == [3, 2]
    print("ok")
    return 0


def main(argv):
    if len(argv) == 4 and argv[1] == "check":
        return check(argv[2], argv[3])
    if len(argv) == 2 and argv[1] == "selftest":
        return selftest()
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
