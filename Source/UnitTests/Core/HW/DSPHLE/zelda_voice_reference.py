#!/usr/bin/env python3
"""Frames of the Zelda renderer for voices of sample-memory PCM16 and AFC, from the per-sample
formulas: sources, resampler, one- and four-tap filters, channel or surround mixing, the reverb
units and the frame's output.

Usage: zelda_voice_reference.py render CASE_JSON
         Prints one line per frame: the 80 left then the 80 right output words in hex.
       zelda_voice_reference.py afc BITS HISTORY_NEWER HISTORY_OLDER COEFFICIENTS FRAMES_HEX
         Prints the decoded samples of the frames in hex, one line."""
import json
import sys

BUFFER_IDS = [0x0D00, 0x0D60, 0x0F40, 0x0CA0, 0x0E80, 0x0EE0, 0x0C00, 0x0C50, 0x0DC0, 0x0E20,
              0x09A0, 0x0FA0, 0x0B00]
UNIT_BUFFERS = [0x0DC0, 0x0E20, 0x0E80, 0x0EE0]
LOUDER_SURROUND, FOUR_CHANNELS, SMALL_BLOCK, STEP_GIVEN = 0x2, 0x8, 0x10, 0x20


def s16(v):
    v &= 0xFFFF
    return v - 0x10000 if v & 0x8000 else v


def s32(v):
    v &= 0xFFFFFFFF
    return v - 0x100000000 if v & 0x80000000 else v


def clamp(v):
    return max(-0x8000, min(0x7FFF, v))


def trunc_div(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def wide(block, w):
    return (block[w] << 16) | block[w + 1]


def set_wide(block, w, v):
    block[w] = (v >> 16) & 0xFFFF
    block[w + 1] = v & 0xFFFF


def decode_afc(data, bits, y1, y2, coefs):
    size = 9 if bits == 4 else 5
    out = []
    for f in range(len(data) // size):
        frame = data[f * size:(f + 1) * size]
        header = frame[0]
        delta = s16(1 << (header >> 4))
        c0, c1 = coefs[2 * (header & 0xF)], coefs[2 * (header & 0xF) + 1]
        for i in range(16):
            if bits == 4:
                v = (frame[1 + i // 2] >> (4 if i % 2 == 0 else 0)) & 0xF
                v = (v - 16 if v & 8 else v) << 11
            else:
                v = (frame[1 + i // 4] >> (6 - 2 * (i % 4))) & 3
                v = (v - 4 if v & 2 else v) << 13
            sample = clamp(s32(delta * v + c0 * y1 + c1 * y2) >> 11)
            out.append(sample)
            y2, y1 = y1, sample
    return out, y1, y2


class Renderer:
    def __init__(self, case):
        self.c = case
        self.flags = case["flags"]
        self.buf = {i: [0] * 80 for i in BUFFER_IDS}
        self.block = list(case["block"])
        self.sample_memory = bytes.fromhex(case["sample_memory"])
        self.sample_base = case["sample_memory_address"]
        self.reverb = case["reverb"]
        self.reverb_index = [0] * 4
        self.reverb_history = [[0] * 8 for _ in range(4)]
        self.slots = {}

    def add_volume(self, dst, src, volume, dst_off=0, src_off=0, count=80):
        for i in range(count):
            d = self.buf[dst]
            d[dst_off + i] = s16(d[dst_off + i] + clamp((src[src_off + i] * volume) >> 15))

    def ramp(self, dst, src, volume, step):
        if volume == 0 and step == 0:
            return 0
        d = self.buf[dst]
        for i in range(80):
            d[i] = s16(d[i] + ((src[i] * (volume >> 16)) >> 16))
            volume = s32(volume + step)
        return volume

    def reverb_units(self, write):
        for unit in range(4):
            block = [s16(w) if k >= 8 else w for k, w in enumerate(self.reverb[unit])]
            if block[0] == 0 or block[1] == 0:
                continue
            slot = ((block[2] << 16) | block[3]) + self.reverb_index[unit] * 160
            own = UNIT_BUFFERS[unit]
            if write:
                self.slots[slot] = list(self.buf[own])
                self.reverb_index[unit] = (self.reverb_index[unit] + 1) % block[1]
                continue
            x = self.reverb_history[unit] + self.slots.get(slot, [0] * 80)
            self.reverb_history[unit] = x[80:88]

            def filt():
                for n in range(80):
                    x[n] = clamp(s32(sum(block[8 + k] * x[n + k] for k in range(8))) >> 15)
            if block[0] & 1:
                filt()
            for send in range(2):
                target = block[4 + 2 * send]
                if target in self.buf:
                    self.add_volume(target, x, block[5 + 2 * send])
            if block[0] & 2:
                filt()
            self.buf[own] = x[:80]

    def begin_frame(self):
        self.buf[0x0D00] = [0] * 80
        self.buf[0x0D60] = [0] * 80
        for b in (0x0F40, 0x0CA0):
            self.buf[b] = [clamp((x * 0x6784) >> 15) for x in self.buf[b]]
        self.reverb_units(False)
        self.add_volume(0x0E80, self.buf[0x0C00], 0x7FFF)
        self.add_volume(0x0EE0, self.buf[0x0C00], 0xB820)
        self.add_volume(0x0E80, self.buf[0x0C50], 0xB820, 0, 40, 40)
        self.add_volume(0x0EE0, self.buf[0x0C50], 0x7FFF, 0, 40, 40)
        self.buf[0x0C00] = [0] * 80
        self.buf[0x0C50] = [0] * 80

    def read_sample_memory(self, address, length):
        off = address - self.sample_base
        if off < 0 or off + length > len(self.sample_memory):
            return None
        return self.sample_memory[off:off + length]

    def pcm16(self, n):
        b = self.block
        out = []
        if b[0x01]:
            return [0] * n
        if b[0x04]:
            start = wide(b, 0x34)
            set_wide(b, 0x38, wide(b, 0x8C) + 2 * start)
            set_wide(b, 0x3A, (wide(b, 0x8A) - start) & 0xFFFFFFFF)
        b[0x05] = 0
        while n > 0:
            if b[0x05]:
                b[0x05] = 0
                if not b[0x81] or wide(b, 0x88) == wide(b, 0x8A):
                    b[0x01] = 1
                    return out + [0] * n
                loop = wide(b, 0x88)
                set_wide(b, 0x34, loop)
                set_wide(b, 0x3A, wide(b, 0x8A) - loop)
                set_wide(b, 0x38, wide(b, 0x8C) + 2 * loop)
            k = min(n, wide(b, 0x3A))
            data = self.read_sample_memory(wide(b, 0x38), 2 * k)
            if data is None:
                out += [0] * k
            else:
                out += [s16((data[2 * i] << 8) | data[2 * i + 1]) for i in range(k)]
            set_wide(b, 0x38, wide(b, 0x38) + 2 * k)
            set_wide(b, 0x3A, wide(b, 0x3A) - k)
            if wide(b, 0x3A) == 0:
                b[0x05] = 1
            n -= k
        return out

    def decode(self, frames):
        b = self.block
        size = b[0x80]
        data = self.read_sample_memory(wide(b, 0x38), frames * size)
        set_wide(b, 0x38, wide(b, 0x38) + frames * size)
        if data is None:
            return [0] * (16 * frames)
        out, y1, y2 = decode_afc(data, 4 if size == 9 else 2, s16(b[0x67]), s16(b[0x66]),
                                 [s16(c) for c in self.c["afc"]])
        b[0x67], b[0x66] = y1 & 0xFFFF, y2 & 0xFFFF
        return out

    def afc(self, n):
        b = self.block
        end = wide(b, 0x8A)
        if b[0x04]:
            b[0x66] = b[0x67] = b[0x32] = 0
            set_wide(b, 0x3A, end)
            set_wide(b, 0x38, wide(b, 0x8C))
        if b[0x01]:
            return [0] * n
        out = []
        while True:
            buffered = min(b[0x32], 16)
            k = min(n, buffered)
            out += [s16(w) for w in b[0x68 - buffered:0x68 - buffered + k]]
            b[0x32] = buffered - k
            n -= k
            if n == 0:
                return out
            remaining = wide(b, 0x3A)
            if n <= remaining:
                frames = (n + 15) >> 4
                decoded = self.decode(frames)
                d = 16 * frames
                if d < remaining:
                    buffered, remaining = d - n, remaining - d
                else:
                    buffered, remaining = remaining - n, 0
                b[0x32] = buffered
                set_wide(b, 0x3A, remaining)
                if buffered > 0:
                    b[0x58:0x68] = [s & 0xFFFF for s in decoded[-16:]]
                    if remaining == 0 and end != 0:
                        last = 0x58 + ((end - 1) & 0xF)
                        for j in range(min(buffered, last - 0x58 + 1)):
                            b[0x67 - j] = b[last - j]
                return out + decoded[:n]
            if remaining > 0:
                out += self.decode((remaining + 15) >> 4)[:remaining]
                n -= remaining
            if not b[0x81]:
                b[0x01] = 1
                return out + [0] * n
            loop = wide(b, 0x88)
            set_wide(b, 0x38, wide(b, 0x8C) + (loop >> 4) * b[0x80])
            b[0x66], b[0x67] = b[0x83], b[0x82]
            b[0x58:0x68] = [s & 0xFFFF for s in self.decode(1)]
            b[0x32] = 16 - (loop & 0xF)
            set_wide(b, 0x3A, max(end - b[0x32] - loop, 0))

    def load_input(self):
        b = self.block
        if b[0x06]:
            return [s16(b[0x33])] * 80
        ratio, frac = b[0x02], b[0x30]
        n = (ratio * 80 + frac) >> 12
        source = {0x10: self.pcm16, 0x05: self.afc, 0x09: self.afc}[b[0x80]]
        raw = [s16(w) for w in b[0x3C:0x40]] + source(n)
        coefs = [s16(c) for c in self.c["resampling"]]
        p = frac
        out = []
        for _ in range(80):
            if ratio >= 0x4000:
                p += ratio
                out.append(raw[p >> 12])
                continue
            c = coefs[4 * ((p >> 6) & 0x3F):]
            out.append(clamp((2 * sum(c[k] * raw[(p >> 12) + k] for k in range(4))) >> 16))
            p += ratio
        b[0x3C:0x40] = [s & 0xFFFF for s in raw[(p >> 12):(p >> 12) + 4]]
        b[0x33] = out[79] & 0xFFFF
        b[0x30] = p & 0xFFF
        return out

    def filters(self, x):
        b = self.block
        g = b[0xA8]
        if g:
            y, prev = (0, 0) if b[0x04] else (s16(b[0x68]), s16(b[0x69]))
            for i in range(80):
                y = clamp(y + (((x[i] - prev) * g) >> 7))
                prev = x[i]
                x[i] = y
            b[0x68], b[0x69] = y & 0xFFFF, prev & 0xFFFF
        k = [s16(w) for w in b[0xA4:0xA8]]
        if b[0x84] & 0x20 and k != [0x7FFF, 0, 0, 0]:
            x1, x2, y1, y2 = (s16(w) for w in b[0x54:0x58])
            for i in range(80):
                y = clamp((k[0] * x1 + k[1] * x2 + k[2] * y1 + k[3] * y2) >> 15)
                x2, x1, y2, y1 = x1, x[i], y1, y
                x[i] = y
            b[0x54:0x58] = [v & 0xFFFF for v in (x1, x2, y1, y2)]
        return x

    def mix(self, x):
        b = self.block
        if b[0x2C]:
            current = s16(b[0x2A])
            target = s16(b[0x2B])
            if b[0x85]:
                target = trunc_div(current, 2)
                b[0x2B] = target & 0xFFFF
                if target == 0:
                    b[0x01] = 1
            s = 15 if self.flags & LOUDER_SURROUND else 16
            sine = [s16(v) for v in self.c["sine"]]
            X, Y = (b[0x28] >> 8) & 0x7F, b[0x28] & 0x7F
            q = [s16((sine[X ^ 0x7F] * sine[Y ^ 0x7F]) >> s), s16((sine[X ^ 0x7F] * sine[Y]) >> s),
                 s16((sine[X] * sine[Y ^ 0x7F]) >> s), s16((sine[X] * sine[Y]) >> s)]
            delta = s16(target - current)
            reverb = s16(b[0x29])
            d = [s16(((qi & 0xFFFF) * delta) >> s) for qi in q]
            q = [s16((qi * current) >> s) for qi in q]
            r = [s16((qi * reverb) >> s) for qi in q]
            rd = [s16((di * reverb) >> s) for di in d]
            pairs = [(0x0D00, q[0], d[0]), (0x0F40, q[1], d[1]), (0x0D60, q[2], d[2]),
                     (0x0CA0, q[3], d[3]), (0x0E80, r[0], rd[0]), (0x0C00, r[1], rd[1]),
                     (0x0EE0, r[2], rd[2]), (0x0C50, r[3], rd[3])]
            for dst, v, dv in pairs:
                self.ramp(dst, x, v << 16, trunc_div(dv << 16, 80))
            b[0x2A] = target & 0xFFFF
            return
        channels = 4 if self.flags & FOUR_CHANNELS else 6
        if b[0x85]:
            halves = [trunc_div(s16(b[0x0A + 4 * c]), 2) for c in range(channels)]
            for c in range(channels):
                b[0x09 + 4 * c] = halves[c] & 0xFFFF
            if not any(halves):
                b[0x01] = 1
        for c in range(channels):
            w = 0x08 + 4 * c
            if b[w] == 0:
                continue
            target, current = s16(b[w + 1]), s16(b[w + 2])
            delta = target if self.flags & STEP_GIVEN else s16(target - current)
            step = trunc_div(delta << 16, 80)
            if (current == 0 and step == 0) or b[w] not in self.buf:
                continue
            b[w + 2] = (self.ramp(b[w], x, current << 16, step) >> 16) & 0xFFFF

    def frame(self):
        self.begin_frame()
        b = self.block
        if b[0x00] and not b[0x01]:
            x = self.filters(self.load_input())
            self.mix(x)
            if not b[0x06]:
                b[0x04] = 0
        v = self.c["volume"]
        left = [clamp((x * v) >> 12) & 0xFFFF for x in self.buf[0x0D00]]
        right = [clamp((x * v) >> 12) & 0xFFFF for x in self.buf[0x0D60]]
        self.buf[0x0D00] = [s16(w) for w in left]
        self.buf[0x0D60] = [s16(w) for w in right]
        self.reverb_units(True)
        return left + right


def main():
    if sys.argv[1] == "afc":
        bits, newer, older = int(sys.argv[2]), int(sys.argv[3], 0), int(sys.argv[4], 0)
        coefs = [s16(int(c, 0)) for c in sys.argv[5].split(",")]
        out, _, _ = decode_afc(bytes.fromhex(sys.argv[6]), bits, s16(newer), s16(older), coefs)
        print(" ".join("%04x" % (s & 0xFFFF) for s in out))
        return
    with open(sys.argv[2]) as f:
        case = json.load(f)
    renderer = Renderer(case)
    for _ in range(case["frames"]):
        print(" ".join("%04x" % w for w in renderer.frame()))


if __name__ == "__main__":
    main()
