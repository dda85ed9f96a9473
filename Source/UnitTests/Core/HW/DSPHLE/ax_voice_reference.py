#!/usr/bin/env python3
"""One looping PCM16 voice of the AX microcodes, from the per-sample formulas of its parameter
block: accelerator reads with gain, linear rate conversion, envelope, low-pass, ramped mixing
into main left and right, then the output command's clamp (right before left).

Usage: ax_voice_reference.py gc|wii SAMPLES_FILE FRAMES RATIO ENV ENV_DELTA A0 B0 VOL_L DELTA_L
                             VOL_R DELTA_R OUTPUT_VOLUME
SAMPLES_FILE holds big-endian s16. Prints, per frame, one line of output words in hex."""
import struct
import sys


def s16(v):
    v &= 0xFFFF
    return v - 0x10000 if v & 0x8000 else v


def s32(v):
    v &= 0xFFFFFFFF
    return v - 0x100000000 if v & 0x80000000 else v


def clamp16(v):
    return max(-32768, min(32767, v))


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


def main():
    mode = sys.argv[1]
    with open(sys.argv[2], "rb") as f:
        data = f.read()
    samples = [s16(struct.unpack(">H", data[i:i + 2])[0]) for i in range(0, len(data), 2)]
    frames, ratio, env, env_delta, a0, b0, vol_l, d_l, vol_r, d_r, out_volume = (
        int(a, 0) for a in sys.argv[3:14])
    wii = mode == "wii"
    gain = 0x0800
    start, end = 0, len(samples) - 1
    cur = start
    yn1 = yn2 = 0
    history = [0, 0, 0, 0]
    pos = 0
    lpf_prev = 0
    last_main = 0x8000
    runs = [96] if wii else [32] * 5

    def read_sample():
        nonlocal cur, yn1, yn2
        raw = samples[cur]
        sample = s16((gain * raw) >> 11)
        yn2, yn1 = yn1, sample
        cur += 1
        if cur == end + 1:
            # The loop: back to the start; the loop history (zero here) resumes reads.
            cur = start
            yn1 = yn2 = 0
        return sample

    for _ in range(frames):
        left = [0] * sum(runs)
        right = [0] * sum(runs)
        base = 0
        for count in runs:
            h = list(history)
            index = 4
            out = []
            for _ in range(count):
                pos += ratio
                while pos >= 0x10000:
                    h[index & 3] = read_sample()
                    index += 1
                    pos -= 0x10000
                a = h[index & 3]
                b = h[(index + 1) & 3]
                f = pos & 0xFFFF
                out.append(a if f == 0 else s32(b * f + a * (0x10000 - f)) >> 16)
            history = [h[(index + k) & 3] for k in range(4)]
            for i in range(count):
                factor = env if wii else s16(env)
                out[i] = clamp16((factor * out[i]) >> 15)
                env = (env + env_delta) & 0xFFFF
            for i in range(count):
                lpf_prev = clamp16(s32(a0 * out[i] + s16(b0) * lpf_prev) >> 15)
                out[i] = lpf_prev
            for i in range(count):
                left[base + i] = s32(left[base + i] + clamp16((vol_l * out[i]) >> 15))
                vol_l = (vol_l + d_l) & 0xFFFF
                right[base + i] = s32(right[base + i] + clamp16((vol_r * out[i]) >> 15))
                vol_r = (vol_r + d_r) & 0xFFFF
            base += count
        if wii:
            x = float(last_main)
            step = f32((out_volume - last_main) / 96.0)
            ramp = []
            for _ in range(96):
                x = f32(x + step)
                ramp.append(int(x) & 0xFFFF)
            last_main = out_volume
            left = [clamp16((v * r) >> 15) for v, r in zip(left, ramp)]
            right = [clamp16((v * r) >> 15) for v, r in zip(right, ramp)]
        words = []
        for l, r in zip(left, right):
            words.append(clamp16(r) & 0xFFFF)
            words.append(clamp16(l) & 0xFFFF)
        print(" ".join("%04x" % w for w in words))


if __name__ == "__main__":
    main()
