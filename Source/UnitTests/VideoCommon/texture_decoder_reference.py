#!/usr/bin/env python3
"""Reference decoder of the guest GPU's texture formats into RGBA8 (R, G, B, A per texel).

Written from the format rules (block layouts, channel expansion, palettes, CMPR, XFB), texel by
texel, so that it shares nothing with the vectorised loops it checks.

  decode MANIFEST   each line: format tlut_format width height src_file tlut_file out_file
  selftest          the worked values of the format rules
"""
import struct
import sys

# format: (block width, block height, bytes per block)
BLOCKS = {0: (8, 8, 32), 1: (8, 4, 32), 2: (8, 4, 32), 3: (4, 4, 32), 4: (4, 4, 32),
          5: (4, 4, 32), 6: (4, 4, 64), 8: (8, 8, 32), 9: (8, 4, 32), 10: (4, 4, 32),
          14: (8, 8, 32)}


def e3(v): return (v << 5) | (v << 2) | (v >> 1)
def e4(v): return (v << 4) | v
def e5(v): return (v << 3) | (v >> 2)
def e6(v): return (v << 2) | (v >> 4)


def rgb565(v):
    return (e5(v >> 11), e6((v >> 5) & 0x3F), e5(v & 0x1F), 255)


def rgb5a3(v):
    if v & 0x8000:
        return (e5((v >> 10) & 0x1F), e5((v >> 5) & 0x1F), e5(v & 0x1F), 255)
    return (e4((v >> 8) & 0xF), e4((v >> 4) & 0xF), e4(v & 0xF), e3((v >> 12) & 7))


def byte_at(data, offset):
    return data[offset] if offset < len(data) else 0


def palette_entry(tlut, index, tlut_format):
    hi, lo = byte_at(tlut, 2 * index), byte_at(tlut, 2 * index + 1)
    if tlut_format == 0:
        return (lo, lo, lo, hi)
    if tlut_format == 1:
        return rgb565((hi << 8) | lo)
    if tlut_format == 2:
        return rgb5a3((hi << 8) | lo)
    return None


def cmpr_palette(c0, c1):
    a = rgb565(c0)[:3]
    b = rgb565(c1)[:3]
    if c0 > c1:
        p2 = tuple((5 * x + 3 * y) >> 3 for x, y in zip(a, b)) + (255,)
        p3 = tuple((3 * x + 5 * y) >> 3 for x, y in zip(a, b)) + (255,)
    else:
        avg = tuple((x + y) >> 1 for x, y in zip(a, b))
        p2, p3 = avg + (255,), avg + (0,)
    return [a + (255,), b + (255,), p2, p3]


def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


def yuv(y_byte, u_byte, v_byte):
    y, u, v = float(y_byte - 16), float(u_byte - 128), float(v_byte - 128)
    k = {name: f32(value) for name, value in
         (('y', 1.164), ('rv', 1.596), ('gu', 0.392), ('gv', 0.813), ('bu', 2.017))}
    r = f32(f32(k['y'] * y) + f32(k['rv'] * v))
    g = f32(f32(f32(k['y'] * y) - f32(k['gu'] * u)) - f32(k['gv'] * v))
    b = f32(f32(k['y'] * y) + f32(k['bu'] * u))
    return tuple(max(0, min(255, int(c))) for c in (r, g, b)) + (255,)


def texel(fmt, src, tlut, tlut_format, width, s, t):
    if fmt == 15:
        group = (t * width + (s & ~1)) * 2
        return yuv(byte_at(src, group + (s & 1) * 2), byte_at(src, group + 1),
                   byte_at(src, group + 3))
    bw, bh, size = BLOCKS[fmt]
    per_row = (width + bw - 1) // bw
    block = ((t // bh) * per_row + s // bw) * size
    k = (t % bh) * bw + s % bw
    if fmt in (0, 8):
        b = byte_at(src, block + k // 2)
        nibble = (b & 0xF) if k & 1 else (b >> 4)
        return (e4(nibble),) * 4 if fmt == 0 else palette_entry(tlut, nibble, tlut_format)
    if fmt in (1, 2, 9):
        b = byte_at(src, block + k)
        if fmt == 1:
            return (b,) * 4
        if fmt == 2:
            return (e4(b & 0xF),) * 3 + (e4(b >> 4),)
        return palette_entry(tlut, b, tlut_format)
    if fmt == 6:
        o = block + 2 * k
        return (byte_at(src, o + 1), byte_at(src, o + 32), byte_at(src, o + 33), byte_at(src, o))
    if fmt == 14:
        sub = block + (2 * ((t // 4) % 2) + (s // 4) % 2) * 8
        c0 = (byte_at(src, sub) << 8) | byte_at(src, sub + 1)
        c1 = (byte_at(src, sub + 2) << 8) | byte_at(src, sub + 3)
        selectors = byte_at(src, sub + 4 + t % 4)
        return cmpr_palette(c0, c1)[(selectors >> (6 - 2 * (s % 4))) & 3]
    hi, lo = byte_at(src, block + 2 * k), byte_at(src, block + 2 * k + 1)
    v = (hi << 8) | lo
    if fmt == 3:
        return (lo, lo, lo, hi)
    if fmt == 4:
        return rgb565(v)
    if fmt == 5:
        return rgb5a3(v)
    return palette_entry(tlut, v & 0x3FFF, tlut_format)


def decode(fmt, tlut_format, width, height, src, tlut):
    out = bytearray()
    for t in range(height):
        for s in range(width):
            value = texel(fmt, src, tlut, tlut_format, width, s, t)
            if value is None:
                return None
            out += bytes(value)
    return bytes(out)


def run_manifest(path):
    with open(path) as manifest:
        for line in manifest:
            fmt, tlut_format, width, height, src, tlut, out = line.split()
            with open(src, 'rb') as f:
                src_bytes = f.read()
            with open(tlut, 'rb') as f:
                tlut_bytes = f.read()
            result = decode(int(fmt), int(tlut_format), int(width), int(height), src_bytes,
                            tlut_bytes)
            with open(out, 'wb') as f:
                f.write(result if result is not None else b'')


def selftest():
    checks = [
        (texel(0, bytes([0xA5]), b'', 0, 8, 0, 0), (0xAA,) * 4),
        (texel(0, bytes([0xA5]), b'', 0, 8, 1, 0), (0x55,) * 4),
        (texel(3, bytes([0x80, 0x40]), b'', 0, 4, 0, 0), (0x40, 0x40, 0x40, 0x80)),
        (palette_entry(bytes([0x80, 0x40]), 0, 0), (0x40, 0x40, 0x40, 0x80)),
        (rgb5a3(0x8000), (0, 0, 0, 255)),
        (rgb5a3(0x7FFF), (255, 255, 255, 255)),
        (rgb5a3(0x1000), (0, 0, 0, 36)),
        (rgb565(0xFFFF), (255, 255, 255, 255)),
        (rgb565(0x0820), (8, 4, 0, 255)),
        (cmpr_palette(0xF800, 0x001F)[2], (159, 0, 95, 255)),
        (cmpr_palette(0xF800, 0x001F)[3], (95, 0, 159, 255)),
        (cmpr_palette(0x1234, 0x1234)[3][3], 0),
        (yuv(235, 128, 128), (254, 254, 254, 255)),
        (yuv(16, 128, 128), (0, 0, 0, 255)),
    ]
    failed = [(got, want) for got, want in checks if got != want]
    for got, want in failed:
        print(f'got {got}, want {want}')
    return 1 if failed else 0


if __name__ == '__main__':
    if len(sys.argv) == 3 and sys.argv[1] == 'decode':
        run_manifest(sys.argv[2])
        sys.exit(0)
    if len(sys.argv) == 2 and sys.argv[1] == 'selftest':
        sys.exit(selftest())
    print(__doc__)
    sys.exit(2)
