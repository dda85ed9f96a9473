#!/usr/bin/env python3
"""Reference encoder for the drive's streamed 4-bit ADPCM.

Writes <out>/stream.bin (32-byte blocks: left header, right header, two unused bytes, 28 data
bytes with the left sample in the low nibble) and <out>/expected.bin (the samples a decoder
must produce: 28 frames per block of big-endian signed 16-bit left then right).

Block n uses prediction filter n mod 4, so that every filter is exercised; the encoder runs the
decoder model itself to choose the shift and the nibbles with the smallest error, so
expected.bin is the exact reconstruction."""

import math
import struct
import sys

FILTERS = 4
SHIFTS = 13


def clamp(value, low, high):
    return max(low, min(high, value))


def predict(filt, h1, h2):
    if filt == 1:
        p = 60 * h1
    elif filt == 2:
        p = 115 * h1 - 52 * h2
    elif filt == 3:
        p = 98 * h1 - 55 * h2
    else:
        p = 0
    # Arithmetic shift of a two's-complement value.
    return clamp((p + 32) >> 6, -0x200000, 0x1FFFFF)


def decode_nibble(nibble, filt, shift, h1, h2):
    placed = nibble << 12
    if placed >= 0x8000:
        placed -= 0x10000
    y = (placed >> shift) * 64 + predict(filt, h1, h2)
    return y, clamp(y >> 6, -32768, 32767)


def encode_channel(samples, h1, h2, filt):
    """Best (error, header, nibbles, outputs, h1, h2) for 28 samples with the given filter."""
    best = None
    for filt in [filt]:
        for shift in range(SHIFTS):
            a, b = h1, h2
            nibbles, outputs, error = [], [], 0
            for target in samples:
                choice = None
                for nibble in range(16):
                    y, out = decode_nibble(nibble, filt, shift, a, b)
                    e = abs(out - target)
                    if choice is None or e < choice[0]:
                        choice = (e, nibble, y, out)
                e, nibble, y, out = choice
                b, a = a, y
                nibbles.append(nibble)
                outputs.append(out)
                error += e * e
            if best is None or error < best[0]:
                best = (error, (filt << 4) | shift, nibbles, outputs, a, b)
    return best


def main():
    out_dir, blocks = sys.argv[1], int(sys.argv[2])
    state = [[0, 0], [0, 0]]
    stream, expected = bytearray(), bytearray()
    for block in range(blocks):
        channels = []
        for channel in range(2):
            frequency = 440.0 if channel == 0 else 660.0
            samples = [int(12000 * math.sin(2 * math.pi * frequency * (28 * block + i) / 48000))
                       for i in range(28)]
            _, header, nibbles, outputs, h1, h2 = encode_channel(samples, *state[channel], block % FILTERS)
            state[channel] = [h1, h2]
            channels.append((header, nibbles, outputs))
        stream += bytes([channels[0][0], channels[1][0], 0, 0])
        stream += bytes(channels[0][1][i] | (channels[1][1][i] << 4) for i in range(28))
        for i in range(28):
            expected += struct.pack(">hh", channels[0][2][i], channels[1][2][i])
    with open(f"{out_dir}/stream.bin", "wb") as f:
        f.write(stream)
    with open(f"{out_dir}/expected.bin", "wb") as f:
        f.write(expected)


if __name__ == "__main__":
    main()
