#!/usr/bin/env python3
"""The speaker's 4-bit ADPCM decoder written out from the remote's documented tables: reads hex
bytes on the command line and prints one decoded sample a line, starting from the reset state."""
import sys

MULTIPLIERS = [1, 3, 5, 7, 9, 11, 13, 15, -1, -3, -5, -7, -9, -11, -13, -15]
STEP_FACTORS = [230, 230, 230, 230, 307, 409, 512, 614] * 2


def main():
    predictor, step = 0, 127
    for byte in bytes.fromhex(sys.argv[1]):
        for nibble in (byte >> 4, byte & 0xF):
            delta = step * MULTIPLIERS[nibble]
            # Integer division rounding toward zero.
            quotient = abs(delta) // 8
            predictor += quotient if delta >= 0 else -quotient
            predictor = max(-32768, min(32767, predictor))
            step = max(127, min(0x6000, (step * STEP_FACTORS[nibble]) >> 8))
            print(predictor)


main()
