#!/usr/bin/env python3
"""Reference model of the generic vertex loader and of the index patterns of host draws.

Written from the register formats alone, so that the C++ loaders and index generator can be
checked against an independent model, and so that captures of real frames can be checked later.

Case file (JSON), one object:
  {"cases": [case, ...]}
case:
  "name":      text
  "vcd":       [low, high]                     vertex descriptor words
  "vat":       [a, b, c]                       attribute table entry, groups A, B, C
  "memory":    [{"address": n, "data": hex}]   guest memory regions (optional)
  "arrays":    [{"array": k, "base": n, "stride": s}]   indexed arrays 0-11 (optional)
  "count":     vertices in the run
  "vertices":  hex of the guest vertex bytes
  "expected":  optional {"written": n, "declaration": hex, "vertices": hex, "caches": hex}
  "draws":     optional [{"primitive": p, "count": n, "base": v, "restart": bool,
                          "vs_expansion": bool, "indices": [..]}]
A case that holds only "name" and "draws" checks index patterns alone (check only).
An indexed read of entry i takes the record at base + i * stride (32-bit product); bytes past the
end of the memory region that holds the base (all bytes, when no region holds it) read as zero.

Commands:
  decode FILE    one line per case: written, then hex of the host declaration (244 bytes), the
                 host vertices, and the caches (3 u32 position matrix indices, 3 x 4 f32
                 positions, 4 f32 each of normal, tangent, binormal; little-endian)
  check FILE     compares every "expected" and "draws" entry; exit status 1 on a difference
  indices P N V RESTART VS    the index pattern of one run, space-separated
  selftest       the index patterns against worked examples
"""

import json
import struct
import sys

NOT_PRESENT, DIRECT, INDEX8, INDEX16 = 0, 1, 2, 3
FLOAT = 4
# Where each texture coordinate's fields lie: (group, elements bit, format bit, shift bit); the
# shift of coordinate 4 lies in group C.
TEX_FIELDS = [
    ((0, 21), (0, 22), (0, 25)),
    ((1, 0), (1, 1), (1, 4)),
    ((1, 9), (1, 10), (1, 13)),
    ((1, 18), (1, 19), (1, 22)),
    ((1, 27), (1, 28), (2, 0)),
    ((2, 5), (2, 6), (2, 9)),
    ((2, 14), (2, 15), (2, 18)),
    ((2, 23), (2, 24), (2, 27)),
]
COMPONENT_BYTES = [1, 1, 2, 2, 4, 4, 4, 4]
COLOR_BYTES = [2, 3, 4, 2, 3, 4]
RESTART = 0xFFFF


def bits(value, first, count):
    return (value >> first) & ((1 << count) - 1)


class Format:
    """The fields of one descriptor and attribute-table entry."""

    def __init__(self, vcd, vat):
        low, high = vcd
        a = vat[0]
        self.vat = vat
        self.posmtx = bool(low & 1)
        self.texmtx = [bool(bits(low, 1 + i, 1)) for i in range(8)]
        self.position = bits(low, 9, 2)
        self.normal = bits(low, 11, 2)
        self.color = [bits(low, 13, 2), bits(low, 15, 2)]
        self.texcoord = [bits(high, 2 * i, 2) for i in range(8)]
        self.pos_xyz = bool(a & 1)
        self.pos_format = bits(a, 1, 3)
        self.pos_frac = bits(a, 4, 5)
        self.ntb = bool(bits(a, 9, 1))
        self.normal_format = bits(a, 10, 3)
        self.color_format = [bits(a, 14, 3), bits(a, 18, 3)]
        self.index3 = bool(bits(a, 31, 1))

    def tex(self, i):
        (eg, eb), (fg, fb), (sg, sb) = TEX_FIELDS[i]
        return (bits(self.vat[eg], eb, 1), bits(self.vat[fg], fb, 3), bits(self.vat[sg], sb, 5))


def vertex_size(f):
    size = sum(f.texmtx) + (1 if f.posmtx else 0)

    def component(field, fmt, elements):
        if field == NOT_PRESENT:
            return 0
        if field == DIRECT:
            return COMPONENT_BYTES[fmt] * elements
        return 1 if field == INDEX8 else 2

    size += component(f.position, f.pos_format, 3 if f.pos_xyz else 2)
    if f.normal != NOT_PRESENT and f.normal != DIRECT and f.ntb and f.index3:
        size += 3 * (1 if f.normal == INDEX8 else 2)
    else:
        size += component(f.normal, f.normal_format, 9 if f.ntb else 3)
    for i in range(2):
        fmt = f.color_format[i]
        if fmt > 5 or f.color[i] == NOT_PRESENT:
            continue
        size += COLOR_BYTES[fmt] if f.color[i] == DIRECT else (1 if f.color[i] == INDEX8 else 2)
    for i in range(8):
        elements, fmt, _ = f.tex(i)
        size += component(f.texcoord[i], fmt, 2 if elements else 1)
    return size


def components(f):
    mask = (int(f.posmtx) << 1) | sum(int(f.texmtx[i]) << (2 + i) for i in range(8))
    if f.normal:
        mask |= 1 << 10
        if f.ntb:
            mask |= (1 << 11) | (1 << 12)
    for i in range(2):
        if f.color[i]:
            mask |= 1 << (13 + i)
    for i in range(8):
        if f.texcoord[i]:
            mask |= 1 << (15 + i)
    return mask


def declaration(f):
    """The host layout: [stride, attributes 0-14], each (type, components, offset, enable,
    integer); 0 position, 1-3 normals, 4-5 colours, 6-13 texture coordinates, 14 matrix index."""
    attrs = [[0, 0, 0, 0, 0] for _ in range(15)]
    nat = 0
    if f.posmtx:
        attrs[14] = [0, 4, 0, 1, 1]
        nat = 4
    n = 3 if f.pos_xyz else 2
    attrs[0] = [FLOAT, n, nat, 1, 0]
    nat += 4 * n
    if f.normal:
        for v in range(3 if f.ntb else 1):
            attrs[1 + v] = [FLOAT, 3, nat, 1, 0]
            nat += 12
    for i in range(2):
        attrs[4 + i][1] = 4
        if f.color[i]:
            attrs[4 + i][2] = nat
            attrs[4 + i][3] = 1
            nat += 4
    for i in range(8):
        t = attrs[6 + i]
        t[0] = FLOAT
        t[2] = nat
        elements = f.tex(i)[0]
        if f.texmtx[i]:
            t[1], t[3] = 3, 1
            nat += 12
        elif f.texcoord[i]:
            t[1], t[3] = (2 if elements else 1), 1
            nat += 4 * t[1]
        if not f.texcoord[i]:
            later = range(i + 1, 8)
            if not any(f.texcoord[j] for j in later) and not any(f.texmtx[j] for j in later):
                break
    out = struct.pack("<i", nat)
    for t in attrs:
        out += struct.pack("<IiiBBxx", *t)
    return nat, out


class Memory:
    def __init__(self, regions, arrays):
        self.regions = [(r["address"], bytes.fromhex(r["data"])) for r in regions]
        self.arrays = {a["array"]: (a["base"], a["stride"]) for a in arrays}

    def record(self, array, index, size):
        base, stride = self.arrays.get(array, (None, 0))
        available = b""
        for address, data in self.regions:
            if base is not None and address <= base < address + len(data):
                available = data[base - address:]
        offset = (index * stride) & 0xFFFFFFFF
        chunk = available[offset:offset + size]
        return chunk + bytes(size - len(chunk))


def f32(value):
    return struct.pack("<f", value)


def read_values(data, fmt, count, scale):
    """count components of fmt as host float bytes: integers times scale, floats copied."""
    out = b""
    for c in range(count):
        if fmt >= FLOAT:
            out += data[4 * c:4 * c + 4][::-1]
        else:
            size = COMPONENT_BYTES[fmt]
            raw = int.from_bytes(data[size * c:size * c + size], "big",
                                 signed=fmt in (1, 3))
            out += f32(raw * scale)
    return out


def color(fmt, p):
    if fmt == 0:
        v = (p[0] << 8) | p[1]
        r, g, b = v >> 11, (v >> 5) & 0x3F, v & 0x1F
        return bytes([(r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2), 255])
    if fmt in (1, 2):
        return bytes([p[0], p[1], p[2], 255])
    if fmt == 3:
        return bytes([(p[0] >> 4) * 17, (p[0] & 15) * 17, (p[1] >> 4) * 17, (p[1] & 15) * 17])
    if fmt == 4:
        v = (p[0] << 16) | (p[1] << 8) | p[2]
        return bytes(((x << 2) | (x >> 4)) & 0xFF for x in
                     (bits(v, 18, 6), bits(v, 12, 6), bits(v, 6, 6), bits(v, 0, 6)))
    return bytes(p[:4])


class Stream:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, n):
        chunk = self.data[self.pos:self.pos + n]
        if len(chunk) != n:
            raise ValueError("vertex data ends inside a vertex")
        self.pos += n
        return chunk

    def index(self, field):
        return int.from_bytes(self.take(1 if field == INDEX8 else 2), "big")


def read_component(stream, memory, array, field, fmt, count):
    """The guest bytes of one component (direct or through its index) and the skip flag."""
    size = COMPONENT_BYTES[fmt] * count
    if field == DIRECT:
        return stream.take(size), False
    index = stream.index(field)
    return memory.record(array, index, size), index == (0xFF if field == INDEX8 else 0xFFFF)


def decode(case):
    f = Format(case["vcd"], case["vat"])
    memory = Memory(case.get("memory", []), case.get("arrays", []))
    stream = Stream(bytes.fromhex(case["vertices"]))
    count = case["count"]
    stride, decl = declaration(f)
    posmtx_cache = [0, 0, 0]
    # Cache values are kept as their bytes, so that NaN patterns pass unchanged.
    zero = f32(0.0)
    pos_cache = [[zero] * 4 for _ in range(3)]
    vec_cache = [[zero] * 4 for _ in range(3)]
    pos_scale = 1.0 / (1 << f.pos_frac)
    normal_scale = [1 / 128, 1 / 64, 1 / 32768, 1 / 16384, 1, 1, 1, 1]
    out = b""
    written = 0
    for k in range(count):
        left = count - 1 - k
        start = stream.pos
        vertex = b""
        if f.posmtx:
            m = stream.take(1)[0] & 0x3F
            vertex += struct.pack("<I", m)
            if left < 3:
                posmtx_cache[left] = m
        texmtx = [stream.take(1)[0] & 0x3F if f.texmtx[i] else 0 for i in range(8)]

        n = 3 if f.pos_xyz else 2
        skip = False
        if f.position == NOT_PRESENT:
            pos = f32(0.0) * n
        else:
            data, skip = read_component(stream, memory, 0, f.position, f.pos_format, n)
            if f.position == DIRECT:
                skip = False
            pos = read_values(data, f.pos_format, n, pos_scale)
            if left < 3 and not skip:
                for c in range(n):
                    pos_cache[left][c] = pos[4 * c:4 * c + 4]
        vertex += pos

        if f.normal:
            fmt = f.normal_format
            vectors = 3 if f.ntb else 1
            if f.normal == DIRECT:
                parts = [stream.take(COMPONENT_BYTES[fmt] * 3 * vectors)]
            elif f.ntb and f.index3:
                parts = [memory.record(1, stream.index(f.normal), COMPONENT_BYTES[fmt] * 9)
                         for _ in range(3)]
                size = COMPONENT_BYTES[fmt] * 3
                parts = [parts[v][size * v:] for v in range(3)]
            else:
                parts = [memory.record(1, stream.index(f.normal),
                                       COMPONENT_BYTES[fmt] * 3 * vectors)]
            if len(parts) == 1:
                size = COMPONENT_BYTES[fmt] * 3
                parts = [parts[0][size * v:] for v in range(vectors)]
            for v in range(vectors):
                values = read_values(parts[v], fmt, 3, normal_scale[fmt])
                vertex += values
                if left == 0:
                    vec_cache[v][:3] = [values[4 * c:4 * c + 4] for c in range(3)]

        for i in range(2):
            if not f.color[i]:
                continue
            fmt = f.color_format[i]
            if fmt > 5:
                vertex += bytes(4)
            elif f.color[i] == DIRECT:
                vertex += color(fmt, stream.take(COLOR_BYTES[fmt]))
            else:
                record = 3 if fmt == 2 else COLOR_BYTES[fmt]
                vertex += color(fmt, memory.record(2 + i, stream.index(f.color[i]), record))

        for i in range(8):
            elements, fmt, frac = f.tex(i)
            n = 2 if elements else 1
            values = b""
            if f.texcoord[i]:
                data, _ = read_component(stream, memory, 4 + i, f.texcoord[i], fmt, n)
                values = read_values(data, fmt, n, 1.0 / (1 << frac))
            if f.texmtx[i]:
                values += f32(0.0) * (3 - len(values) // 4 - 1) + f32(float(texmtx[i]))
            vertex += values

        assert len(vertex) == stride, (len(vertex), stride)
        assert stream.pos - start == vertex_size(f)
        if not skip or f.position not in (INDEX8, INDEX16):
            out += vertex
            written += 1
    caches = struct.pack("<3I", *posmtx_cache)
    for row in pos_cache + vec_cache:
        caches += b"".join(row)
    return written, decl, out, caches


def indices(primitive, n, v, restart, vs_expansion):
    """The 16-bit indices that one run of n new vertices, the first numbered v, adds."""
    out = []
    m = lambda x: x & 0xFFFF

    def corner(k, j):
        return m(4 * (v + k) + j)

    if primitive in (0, 1):
        i = 3
        while i < n:
            q = v + i
            out += ([q - 2, q - 1, q - 3, q, RESTART] if restart
                    else [q - 3, q - 2, q - 1, q - 3, q - 1, q])
            i += 4
        if i == n:
            out += [v + n - 3, v + n - 2, v + n - 1] + ([RESTART] if restart else [])
    elif primitive == 2:
        for i in range(2, n, 3):
            out += [v + i - 2, v + i - 1, v + i] + ([RESTART] if restart else [])
    elif primitive == 3:
        if restart:
            out += [v + i for i in range(n)] + [RESTART]
        else:
            t = 0
            for i in range(2, n):
                out += [v + i - 2, v + i - 1 + t, v + i - t]
                t ^= 1
    elif primitive == 4:
        if restart:
            i = 2
            while i + 3 <= n:
                q = v + i
                out += [q - 1, q, v, q + 1, q + 2, RESTART]
                i += 3
            while i + 2 <= n:
                q = v + i
                out += [q - 1, q, v, q + 1, RESTART]
                i += 2
            while i < n:
                out += [v, v + i - 1, v + i, RESTART]
                i += 1
        else:
            for i in range(2, n):
                out += [v, v + i - 1, v + i]
    elif primitive in (5, 6):
        ks = range(1, n, 2) if primitive == 5 else range(1, n)
        for k in ks:
            if not vs_expansion:
                out += [v + k - 1, v + k]
            elif restart:
                out += [corner(k - 1, 0), corner(k - 1, 1), corner(k, 2), corner(k, 3), RESTART]
            else:
                out += [corner(k - 1, 0), corner(k - 1, 1), corner(k, 2),
                        corner(k - 1, 1), corner(k, 2), corner(k, 3)]
    elif primitive == 7:
        for k in range(n):
            if not vs_expansion:
                out.append(v + k)
            elif restart:
                out += [corner(k, 0), corner(k, 1), corner(k, 2), corner(k, 3), RESTART]
            else:
                out += [corner(k, 0), corner(k, 1), corner(k, 2),
                        corner(k, 1), corner(k, 2), corner(k, 3)]
    return [m(x) for x in out]


def selftest():
    R = RESTART
    examples = [
        ((0, 7, 0, False, False), [0, 1, 2, 0, 2, 3, 4, 5, 6]),
        ((0, 6, 0, False, False), [0, 1, 2, 0, 2, 3]),
        ((0, 4, 10, True, False), [11, 12, 10, 13, R]),
        ((3, 5, 0, False, False), [0, 1, 2, 1, 3, 2, 2, 3, 4]),
        ((3, 3, 5, True, False), [5, 6, 7, R]),
        ((4, 6, 0, True, False), [1, 2, 0, 3, 4, R, 0, 4, 5, R]),
        ((4, 4, 0, False, False), [0, 1, 2, 0, 2, 3]),
        ((5, 5, 0, False, False), [0, 1, 2, 3]),
        ((6, 4, 0, False, False), [0, 1, 1, 2, 2, 3]),
        ((7, 3, 2, False, False), [2, 3, 4]),
        ((7, 1, 1, False, True), [4, 5, 6, 5, 6, 7]),
        ((5, 2, 0, True, True), [0, 1, 6, 7, R]),
        ((2, 7, 0, True, False), [0, 1, 2, R, 3, 4, 5, R]),
    ]
    failures = 0
    for args, expected in examples:
        got = indices(*args)
        if got != expected:
            print(f"indices{args}: {got} != {expected}")
            failures += 1
    return failures


def check_draws(case):
    """Compares the case's draws with the index patterns; prints each difference."""
    failures = 0
    for draw in case.get("draws", []):
        got = indices(draw["primitive"], draw["count"], draw.get("base", 0),
                      draw.get("restart", False), draw.get("vs_expansion", False))
        if got != draw["indices"]:
            print(f"{case.get('name', '?')}: indices differ: {got} != {draw['indices']}")
            failures += 1
    return failures


def main(argv):
    if len(argv) >= 2 and argv[1] == "selftest":
        return 1 if selftest() else 0
    if len(argv) == 7 and argv[1] == "indices":
        p, n, v = (int(x, 0) for x in argv[2:5])
        print(" ".join(str(x) for x in indices(p, n, v, argv[5] == "1", argv[6] == "1")))
        return 0
    if len(argv) != 3 or argv[1] not in ("decode", "check"):
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[2]) as file:
        cases = json.load(file)["cases"]
    failures = 0
    for case in cases:
        if "vcd" not in case:
            if argv[1] == "decode":
                print(f"{case.get('name', '?')}: no vertex format to decode", file=sys.stderr)
                return 2
            failures += check_draws(case)
            continue
        written, decl, out, caches = decode(case)
        if argv[1] == "decode":
            print(written, decl.hex(), out.hex() or "-", caches.hex())
            continue
        expected = case.get("expected")
        if expected:
            got = {"written": written, "declaration": decl.hex(), "vertices": out.hex(),
                   "caches": caches.hex()}
            for key, value in expected.items():
                if got.get(key) != value:
                    print(f"{case.get('name', '?')}: {key} differs: {got.get(key)} != {value}")
                    failures += 1
        failures += check_draws(case)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
