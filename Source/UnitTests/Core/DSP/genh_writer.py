#!/usr/bin/env python3
"""Writes a mono GENH file of DSP ADPCM (codec 12) from the format: eight coefficient pairs and
FRAMES random 8-byte frames (a predictor/scale header byte, then 14 nibbles).

The values are kept off the clamps, which differ between decoders (-32767 or -32768): each
nibble is random unless it would take the signal past +-8000, when the one nearest zero is
taken. The coefficients are whole multiples of 1.0 (0x800), so that the prediction has no
fraction to round: decoders differ there too (rounding up from one half, or truncating).

Usage: genh_writer.py OUT FRAMES SEED"""
import random
import struct
import sys

HEADER_SIZE = 0x80
COEF_OFFSET = 0x40
CODEC_DSP_ADPCM = 12
NO_INTERLEAVE = 2


def main():
    out, frames, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    rng = random.Random(seed)
    # Pairs whose prediction cannot run away: a nibble can always pull the signal back.
    pairs = [(0, 0), (0x800, 0), (0x800, -0x800), (0, 0x800), (-0x800, 0), (0, -0x800),
             (0x800, 0), (-0x800, 0)]
    data = bytearray()
    yn1 = yn2 = 0
    for _ in range(frames):
        pair = rng.randrange(8)
        scale = rng.randrange(10)
        c1, c2 = pairs[pair]
        data.append((pair << 4) | scale)
        nibbles = []
        for _ in range(14):
            predicted = (c1 * yn1 + c2 * yn2) >> 11
            nibble = rng.randrange(-8, 8)
            if abs(predicted + (nibble << scale)) > 8000:
                nibble = min(range(-8, 8), key=lambda n: abs(predicted + (n << scale)))
            yn2, yn1 = yn1, predicted + (nibble << scale)
            nibbles.append(nibble & 0xF)
        data.extend((nibbles[2 * i] << 4) | nibbles[2 * i + 1] for i in range(7))

    header = bytearray(HEADER_SIZE)
    header[0:4] = b"GENH"
    # channels, interleave, rate, loop start, samples, codec, data start, header size,
    # coefficients of channels 0 and 1, DSP interleave type
    fields = [1, 8, 32000, 0, frames * 14, CODEC_DSP_ADPCM, HEADER_SIZE, HEADER_SIZE,
              COEF_OFFSET, COEF_OFFSET, NO_INTERLEAVE]
    for i, value in enumerate(fields):
        struct.pack_into("<I", header, 4 + 4 * i, value)
    for i, (c1, c2) in enumerate(pairs):
        struct.pack_into(">hh", header, COEF_OFFSET + 4 * i, c1, c2)
    with open(out, "wb") as f:
        f.write(header + data)


if __name__ == "__main__":
    main()
