#!/usr/bin/env python3
"""Reference model of the software renderer's geometry path for flat-shaded streams.

Written from the register formats and the hardware's arithmetic alone, so that the C++ transform
unit, setup unit, clipper, rasterizer and the EFB writes they feed can be checked against an
independent model. Single-precision arithmetic is reproduced exactly: every operation is done on
float32 values in double precision and rounded back, which gives the float32 result.

Scope: identity position matrix 0, no lighting (colour and alpha from the vertex), no texture
coordinates, one TEV stage passing the vertex colour, alpha test always passing, RGB8_Z24 pixels,
colour update on, no blending.

Case file (JSON): {"cases": [case, ...]}
case:
  "depth_clear": initial depth of every pixel (the colour plane starts at zero)
  "draws": [draw, ...] in order
draw:
  "primitive": GX primitive code 0-7
  "vertices":  [[x, y, z, rgba], ...]   x, y, z as float32 bit patterns, rgba 0xRRGGBBAA
  "projection": six float32 bit patterns (orthographic parameters p0-p5)
  "viewport":  six float32 bit patterns (width, height, depth range, x origin, y origin, far)
  "genmode", "zmode", "zcompare", "lineptwidth", "scissor_offset": BP register values
  "clip_disable": XF 0x1005
  "scissors":  [[left, top, right, bottom, x_off, y_off], ...] the rectangle list in force

Command:
  render FILE DIR   writes DIR/<n>.color and DIR/<n>.depth (640 x 528 x 3 bytes each) per case
"""

import json
import math
import struct
import sys

EFB_WIDTH, EFB_HEIGHT = 640, 528


def f32(x):
    try:
        return struct.unpack("<f", struct.pack("<f", x))[0]
    except OverflowError:
        return math.copysign(math.inf, x)


def bits_to_f32(b):
    return struct.unpack("<f", struct.pack("<I", b & 0xFFFFFFFF))[0]


def add(a, b):
    return f32(a + b)


def sub(a, b):
    return f32(a - b)


def mul(a, b):
    if (math.isinf(a) and b == 0) or (math.isinf(b) and a == 0):
        return math.nan
    return f32(a * b)


def div(a, b):
    if b == 0:
        if a == 0 or math.isnan(a):
            return math.nan
        return math.copysign(math.inf, a) * math.copysign(1.0, b)
    if math.isinf(a) and math.isinf(b):
        return math.nan
    return f32(a / b)


def saturate(v, lo, hi):
    """Truncation toward zero, saturating; NaN gives 0 (then the clamp)."""
    if math.isnan(v):
        t = 0
    elif v <= -2**31:
        t = -2**31
    elif v >= 2**31 - 1:
        t = 2**31 - 1
    else:
        t = int(v)
    return max(lo, min(hi, t))


class Vertex:
    def __init__(self):
        self.view = [0.0] * 3
        self.clip = [0.0] * 4
        self.screen = [0.0] * 3
        self.color = [0, 0, 0, 0]  # R, G, B, A

    def copy(self):
        v = Vertex()
        v.view = list(self.view)
        v.clip = list(self.clip)
        v.screen = list(self.screen)
        v.color = list(self.color)
        return v


class State:
    pass


def transform(state, x, y, z, rgba):
    v = Vertex()
    # Identity matrix rows: m0*x + m1*y + m2*z + m3, in that order.
    for r in range(3):
        m = [1.0 if c == r else 0.0 for c in range(4)]
        acc = mul(m[0], x)
        acc = add(acc, mul(m[1], y))
        acc = add(acc, mul(m[2], z))
        acc = add(acc, m[3])
        v.view[r] = acc
    p = state.projection
    v.clip = [add(mul(p[0], v.view[0]), p[1]), add(mul(p[2], v.view[1]), p[3]),
              add(mul(p[4], v.view[2]), p[5]), 1.0]
    v.color = [(rgba >> 24) & 0xFF, (rgba >> 16) & 0xFF, (rgba >> 8) & 0xFF, rgba & 0xFF]
    return v


PLANES = [(-1, 0, 0, 1), (1, 0, 0, 1), (0, -1, 0, 1), (0, 1, 0, 1), (0, 0, 0, 1), (0, 0, 1, 1)]


def clip_code(c):
    x, y, z, w = c
    code = 0
    code |= 1 if sub(w, x) < 0 else 0
    code |= 2 if add(x, w) < 0 else 0
    code |= 4 if sub(w, y) < 0 else 0
    code |= 8 if add(y, w) < 0 else 0
    code |= 16 if mul(w, z) > 0 else 0
    code |= 32 if add(z, w) < 0 else 0
    return code


def plane_distance(plane, v):
    a, b, c, d = PLANES[plane]
    x, y, z, w = v.clip
    acc = mul(a, x)
    acc = add(acc, mul(b, y))
    acc = add(acc, mul(c, z))
    return add(acc, mul(d, w))


def lerp(a, b, t):
    return add(a, mul(t, sub(b, a)))


def interpolate(t, a, b):
    v = Vertex()
    v.view = [lerp(a.view[i], b.view[i], t) for i in range(3)]
    v.clip = [lerp(a.clip[i], b.clip[i], t) for i in range(4)]
    v.screen = [lerp(a.screen[i], b.screen[i], t) for i in range(3)]
    w = saturate(mul(t, 256.0), 0, 65535)
    v.color = [(a.color[i] + ((w * (b.color[i] - a.color[i])) >> 8)) & 0xFF for i in range(4)]
    return v


def project(state, v):
    vp = state.viewport
    w = div(1.0, v.clip[3])
    v.screen = [add(mul(mul(v.clip[0], w), vp[0]), vp[3]),
                add(mul(mul(v.clip[1], w), vp[1]), vp[4]),
                add(mul(mul(v.clip[2], w), vp[2]), vp[5])]


def snap(v):
    if math.isnan(v):
        i = 0
    elif v <= -2**31:
        i = -2**31
    elif v >= 2**31 - 1:
        i = 2**31 - 1
    else:
        i = int(v)
    r = i + 1 if sub(v, float(i)) >= 0.5 else i
    return max(-(1 << 30), min(1 << 30, r))


class Slope:
    def __init__(self, dfdx, dfdy, f0, x0, y0, xo, yo):
        self.dfdx, self.dfdy, self.f0, self.x0, self.y0, self.xo, self.yo = \
            dfdx, dfdy, f0, x0, y0, xo, yo

    def value(self, x, y):
        v = add(mul(add(float(x - self.x0), self.xo), self.dfdx), self.f0)
        return add(v, mul(add(float(y - self.y0), self.yo), self.dfdy))


def slope_context(v0, v1, v2, xoff, yoff):
    x = sub(v0.screen[0], xoff)
    y = sub(v0.screen[1], yoff)
    x0 = (snap(mul(16.0, x)) + 6) >> 4
    y0 = (snap(mul(16.0, y)) + 6) >> 4
    xo = add(sub(float(x0), x), f32(0.495))
    yo = add(sub(float(y0), y), f32(0.495))
    dx1 = sub(v1.screen[0], v0.screen[0])
    dx2 = sub(v2.screen[0], v0.screen[0])
    dy1 = sub(v1.screen[1], v0.screen[1])
    dy2 = sub(v2.screen[1], v0.screen[1])

    def make(f0, f1, f2):
        n = sub(mul(dy1, dx2), mul(dy2, dx1))
        dfdx = div(sub(mul(dy1, sub(f2, f0)), mul(dy2, sub(f1, f0))), n)
        dfdy = div(sub(mul(dx2, sub(f1, f0)), mul(dx1, sub(f2, f0))), n)
        return Slope(dfdx, dfdy, f0, x0, y0, xo, yo)
    return make


class Renderer:
    def __init__(self, depth_clear):
        self.color = bytearray(EFB_WIDTH * EFB_HEIGHT * 3)
        d = struct.pack("<I", depth_clear)[:3]
        self.depth = bytearray(d * (EFB_WIDTH * EFB_HEIGHT))
        self.depth_slope = Slope(0.0, 0.0, 1.0, 0, 0, 0.0, 0.0)

    def zfreeze(self):
        return (self.state.genmode >> 19) & 1

    def set_depth_slope(self, v0, v1, v2, xoff, yoff):
        if not self.zfreeze():
            self.depth_slope = slope_context(v0, v1, v2, xoff, yoff)(
                v0.screen[2], v1.screen[2], v2.screen[2])

    def depth_test(self, x, y, z):
        zmode = self.state.zmode
        off = (y * EFB_WIDTH + x) * 3
        stored = self.depth[off] | self.depth[off + 1] << 8 | self.depth[off + 2] << 16
        func = (zmode >> 1) & 7
        passed = [False, z < stored, z == stored, z <= stored, z > stored, z != stored,
                  z >= stored, True][func]
        if passed and (zmode >> 4) & 1:
            self.depth[off:off + 3] = struct.pack("<I", z)[:3]
        return passed

    def pixel(self, x, y):
        z = saturate(self.depth_slope.value(x, y), 0, 0xFFFFFF)
        # Early and late tests differ only in the performance counters.
        if self.state.zmode & 1 and not self.depth_test(x, y, z):
            return
        chans = min((self.state.genmode >> 4) & 7, 2)
        rgba = [saturate(s.value(x, y), 0, 255) for s in self.color_slopes] if chans else [0] * 4
        off = (y * EFB_WIDTH + x) * 3
        self.color[off:off + 3] = bytes([rgba[2], rgba[1], rgba[0]])

    def triangle(self, v0, v1, v2):
        for rect in self.state.scissors:
            self.triangle_rect(v0, v1, v2, rect)

    def triangle_rect(self, v0, v1, v2, rect):
        left, top, right, bottom, xoff, yoff = rect
        xoff, yoff = float(xoff), float(yoff)
        self.set_depth_slope(v0, v1, v2, xoff, yoff)
        vs = [v0, v1, v2]
        X = [snap(mul(16.0, sub(v.screen[0], xoff))) - 9 for v in vs]
        Y = [snap(mul(16.0, sub(v.screen[1], yoff))) - 9 for v in vs]
        minx = max((min(X) + 15) >> 4, max(left, 0))
        maxx = min((max(X) + 15) >> 4, min(right, EFB_WIDTH))
        miny = max((min(Y) + 15) >> 4, max(top, 0))
        maxy = min((max(Y) + 15) >> 4, min(bottom, EFB_HEIGHT))
        if minx >= maxx or miny >= maxy:
            return
        make = slope_context(v0, v1, v2, xoff, yoff)
        chans = min((self.state.genmode >> 4) & 7, 2)
        self.color_slopes = []
        if chans:
            self.color_slopes = [make(float(v0.color[i]), float(v1.color[i]), float(v2.color[i]))
                                 for i in range(4)]
        edges = []
        for a, b in ((0, 1), (1, 2), (2, 0)):
            dx = X[a] - X[b]
            dy = Y[a] - Y[b]
            c = dy * X[a] - dx * Y[a]
            if dy < 0 or (dy == 0 and dx > 0):
                c += 1
            edges.append((c, dx, dy))

        def inside(px, py):
            return all(c + dx * (py << 4) - dy * (px << 4) > 0 for c, dx, dy in edges)

        for y in range(miny & ~1, maxy, 2):
            for x in range(minx & ~1, maxx, 2):
                corners = [(x, y), (x + 1, y), (x, y + 1), (x + 1, y + 1)]
                cover = [inside(px, py) for px, py in corners]
                # A block is skipped when some edge excludes all four corners; that implies no
                # corner is inside, so testing corners alone gives the same pixels.
                for (px, py), c in zip(corners, cover):
                    if c and minx <= px < maxx and miny <= py < maxy:
                        self.pixel(px, py)

    def process_triangle(self, v0, v1, v2):
        s = self.state
        c0, c1, c2 = clip_code(v0.clip), clip_code(v1.clip), clip_code(v2.clip)
        if c0 & c1 & c2:
            return
        x0, y0, w0 = v0.clip[0], v0.clip[1], v0.clip[3]
        x1, y1, w1 = v1.clip[0], v1.clip[1], v1.clip[3]
        x2, y2, w2 = v2.clip[0], v2.clip[1], v2.clip[3]
        n = mul(sub(mul(x0, w2), mul(x2, w0)), y1)
        n = add(n, mul(sub(mul(x2, y0), mul(x0, y2)), w1))
        n = add(n, mul(sub(mul(y2, w0), mul(y0, w2)), x1))
        back = n <= 0
        if s.viewport[1] > 0:
            back = not back
        cull = (s.genmode >> 14) & 3
        if (back and cull in (2, 3)) or (not back and cull in (1, 3)):
            for v in (v0, v1, v2):
                project(s, v)
            ox = float((s.scissor_offset & 0x1FF) * 2)
            oy = float(((s.scissor_offset >> 10) & 0x1FF) * 2)
            if back:
                self.set_depth_slope(v0, v2, v1, ox, oy)
            else:
                self.set_depth_slope(v0, v1, v2, ox, oy)
            return
        poly = [v0, v2, v1] if back else [v0, v1, v2]
        if not (s.clip_disable & 1) or w0 < 0 or w1 < 0 or w2 < 0:
            mask = c0 | c1 | c2
            for plane in range(6):
                if not (mask >> plane) & 1:
                    continue
                out = []
                closed = poly + [poly[0]]
                prev = closed[0]
                dp = plane_distance(plane, prev)
                for cur in closed[1:]:
                    dc = plane_distance(plane, cur)
                    if dp >= 0:
                        out.append(prev)
                    if (dc <= 0 and dp > 0) or (dc > 0 and dp <= 0):
                        if dc >= 0:
                            out.append(interpolate(div(dp, sub(dp, dc)), prev, cur))
                        else:
                            out.append(interpolate(div(dc, sub(dc, dp)), cur, prev))
                    prev, dp = cur, dc
                if len(out) < 3:
                    return
                poly = out
        for v in poly:
            project(s, v)
        for j in range(2, len(poly)):
            self.triangle(poly[0], poly[j - 1], poly[j])

    def line_copy(self, src, px, py):
        half = f32((self.state.lineptwidth & 0xFF) / 12.0)
        v = src.copy()
        v.screen[0] = add(v.screen[0], mul(px, half))
        v.screen[1] = add(v.screen[1], mul(py, half))
        return v

    def process_line(self, v0, v1):
        s = self.state
        c0, c1 = clip_code(v0.clip), clip_code(v1.clip)
        a, b = v0, v1
        if c0 | c1:
            t0 = t1 = 0.0
            for plane in range(6):
                if not ((c0 | c1) >> plane) & 1:
                    continue
                d0, d1 = plane_distance(plane, v0), plane_distance(plane, v1)
                if d0 < 0 and d1 < 0:
                    return
                if d0 < 0:
                    t0 = max(t0, div(d0, sub(d0, d1)))
                elif d1 < 0:
                    t1 = max(t1, div(d1, sub(d1, d0)))
            if c0:
                a = interpolate(t0, v0, v1)
            if c1:
                b = interpolate(t1, v1, v0)
        project(s, a)
        project(s, b)
        dx = sub(b.screen[0], a.screen[0])
        dy = sub(b.screen[1], a.screen[1])
        if abs(dx) > abs(dy):
            px, py = 0.0, (-1.0 if dx > 0 else 1.0)
        else:
            px, py = (1.0 if dy > 0 else -1.0), 0.0
        t0 = self.line_copy(a, px, py)
        t1 = self.line_copy(b, px, py)
        t2 = self.line_copy(b, -px, -py)
        self.triangle(t2, t1, t0)
        t1 = self.line_copy(a, -px, -py)
        self.triangle(t0, t1, t2)

    def process_point(self, v):
        project(self.state, v)
        half = f32(((self.state.lineptwidth >> 8) & 0xFF) / 12.0)
        x, y = v.screen[0], v.screen[1]

        def at(dx, dy):
            c = v.copy()
            c.screen[0] = add(x, dx)
            c.screen[1] = add(y, dy)
            return c
        ul, ur = at(-half, -half), at(half, -half)
        ll, lr = at(-half, half), at(half, half)
        self.triangle(ul, ll, ur)
        self.triangle(lr, ur, ll)

    def draw(self, d):
        s = State()
        s.projection = [bits_to_f32(b) for b in d["projection"]]
        s.viewport = [bits_to_f32(b) for b in d["viewport"]]
        for key in ("genmode", "zmode", "zcompare", "lineptwidth", "scissor_offset",
                    "clip_disable"):
            setattr(s, key, d[key])
        s.scissors = d["scissors"]
        self.state = s
        vs = [transform(s, bits_to_f32(x), bits_to_f32(y), bits_to_f32(z), c)
              for x, y, z, c in d["vertices"]]
        prim = d["primitive"]
        n = len(vs)
        if prim in (0, 1):
            for i in range(0, n - 3, 4):
                self.process_triangle(vs[i], vs[i + 1], vs[i + 2])
                self.process_triangle(vs[i], vs[i + 2], vs[i + 3])
        elif prim == 2:
            for i in range(0, n - 2, 3):
                self.process_triangle(vs[i], vs[i + 1], vs[i + 2])
        elif prim == 3:
            for i in range(n - 2):
                if i & 1:
                    self.process_triangle(vs[i], vs[i + 2], vs[i + 1])
                else:
                    self.process_triangle(vs[i], vs[i + 1], vs[i + 2])
        elif prim == 4:
            for i in range(1, n - 1):
                self.process_triangle(vs[0], vs[i], vs[i + 1])
        elif prim == 5:
            for i in range(0, n - 1, 2):
                self.process_line(vs[i], vs[i + 1])
        elif prim == 6:
            for i in range(n - 1):
                self.process_line(vs[i], vs[i + 1])
        elif prim == 7:
            for v in vs:
                self.process_point(v)


def main():
    if len(sys.argv) != 4 or sys.argv[1] != "render":
        sys.exit(__doc__)
    with open(sys.argv[2]) as f:
        cases = json.load(f)["cases"]
    for i, case in enumerate(cases):
        r = Renderer(case["depth_clear"])
        for d in case["draws"]:
            r.draw(d)
        with open(f"{sys.argv[3]}/{i}.color", "wb") as f:
            f.write(r.color)
        with open(f"{sys.argv[3]}/{i}.depth", "wb") as f:
            f.write(r.depth)


if __name__ == "__main__":
    main()
