#!/usr/bin/env python3
"""Reference model of the blending and sampler render-state words, written from the BP register
formats and the word layouts. Reads one case a line from the file given:
  blend <blendmode> <dstalpha> <zcompare> <alphatest>
  sampler <texmode0> <texmode1>
(values in hex) and prints the word of each case in hex, one a line."""

import sys


def field(value, shift, count):
    return (value >> shift) & ((1 << count) - 1)


def alpha_pretest(alpha_test):
    c0, c1, op = field(alpha_test, 16, 3), field(alpha_test, 19, 3), field(alpha_test, 22, 2)
    a0, a1, n0, n1 = c0 == 7, c1 == 7, c0 == 0, c1 == 0
    passes, fails = {
        0: (a0 and a1, n0 or n1),
        1: (a0 or a1, n0 and n1),
        2: ((a0 and n1) or (n0 and a1), (a0 and a1) or (n0 and n1)),
        3: ((a0 and a1) or (n0 and n1), (a0 and n1) or (n0 and a1)),
    }[op]
    return "pass" if passes else "fail" if fails else "undetermined"


ONE, ZERO = 1, 0
DST_COLOR, INV_DST_COLOR, SRC_ALPHA, INV_SRC_ALPHA, DST_ALPHA, INV_DST_ALPHA = 2, 3, 4, 5, 6, 7
SRC_COLOR, INV_SRC_COLOR = 2, 3

LAYOUT = [  # (name, shift)
    ("blend_enable", 0), ("logic_op_enable", 1), ("color_update", 3), ("alpha_update", 4),
    ("subtract", 5), ("subtract_alpha", 6), ("use_dual_src", 7), ("dst_factor", 8),
    ("src_factor", 11), ("dst_factor_alpha", 14), ("src_factor_alpha", 17), ("logic_mode", 20),
]


def blend_word(blend_mode, dst_alpha_reg, zcompare, alpha_test):
    fails = alpha_pretest(alpha_test) == "fail"
    has_alpha = field(zcompare, 0, 3) == 1
    s = {name: 0 for name, _ in LAYOUT}
    s["color_update"] = int(bool(field(blend_mode, 3, 1)) and not fails)
    s["alpha_update"] = int(bool(field(blend_mode, 4, 1)) and has_alpha and not fails)
    dst_alpha = bool(field(dst_alpha_reg, 8, 1)) and s["alpha_update"] == 1
    s["use_dual_src"] = 1
    logic = field(blend_mode, 12, 4)
    if field(blend_mode, 0, 1):
        s["blend_enable"] = 1
        if field(blend_mode, 11, 1):
            s.update(subtract=1, subtract_alpha=1, src_factor=ONE, dst_factor=ONE,
                     src_factor_alpha=ONE, dst_factor_alpha=ONE)
            if dst_alpha:
                s.update(subtract_alpha=0, src_factor_alpha=ONE, dst_factor_alpha=ZERO)
        else:
            src, dst = field(blend_mode, 8, 3), field(blend_mode, 5, 3)
            if not has_alpha:
                no_dst_alpha = {DST_ALPHA: ONE, INV_DST_ALPHA: ZERO}
                src, dst = no_dst_alpha.get(src, src), no_dst_alpha.get(dst, dst)
            s["src_factor"], s["dst_factor"] = src, dst
            s["src_factor_alpha"] = {DST_COLOR: DST_ALPHA, INV_DST_COLOR: INV_DST_ALPHA}.get(src, src)
            s["dst_factor_alpha"] = {SRC_COLOR: SRC_ALPHA, INV_SRC_COLOR: INV_SRC_ALPHA}.get(dst, dst)
            if dst_alpha:
                s["src_factor_alpha"], s["dst_factor_alpha"] = ONE, ZERO
    elif field(blend_mode, 1, 1):
        if logic == 5:
            s["color_update"] = 0
            s["alpha_update"] = int(dst_alpha)
        else:
            s["logic_op_enable"], s["logic_mode"] = 1, logic
    if not s["color_update"]:
        s["src_factor"], s["dst_factor"] = ZERO, ONE
    if not s["alpha_update"]:
        s["src_factor_alpha"], s["dst_factor_alpha"] = ZERO, ONE
    return sum(s[name] << shift for name, shift in LAYOUT)


def sampler_words(mode0, mode1):
    mip = field(mode0, 5, 2)
    word0 = field(mode0, 7, 1) | field(mode0, 4, 1) << 1 | int(mip == 2) << 2
    clamp3 = lambda wrap: 0 if wrap == 3 else wrap
    word0 |= clamp3(field(mode0, 0, 2)) << 3 | clamp3(field(mode0, 2, 2)) << 5
    word0 |= field(mode0, 8, 1) << 7 | field(mode0, 21, 1) << 24
    aniso = field(mode0, 19, 2)
    word0 |= (aniso if aniso in (1, 2) else 0) << 25
    if mip == 0:
        word1 = 0
    else:
        bias = field(mode0, 9, 8)
        bias = bias - 256 if bias >= 128 else bias
        word0 |= ((bias * 8) & 0xFFFF) << 8
        lo, hi = field(mode1, 0, 8), field(mode1, 8, 8)
        word1 = min(lo, hi) | hi << 8
    return word0, word1


def main():
    with open(sys.argv[1]) as cases:
        for line in cases:
            kind, *values = line.split()
            values = [int(v, 16) for v in values]
            if kind == "blend":
                print(f"{blend_word(*values):x}")
            elif kind == "sampler":
                print("{:x} {:x}".format(*sampler_words(*values)))
            else:
                sys.exit(f"unknown case kind {kind}")


if __name__ == "__main__":
    main()
