#!/usr/bin/env python3
"""The battery byte of a remote's status report for a battery setting in percent, every step
rounded to single precision as the remote computes it."""
import math
import struct
import sys


def f32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


def battery_byte(percent):
    charge = f32(percent / 100)
    level = f32(f32(f32(charge + f32(0.013)) / f32(2.46)) * 255)
    # lroundf: halves away from zero.
    return int(math.floor(level + 0.5))


if __name__ == "__main__":
    print(battery_byte(float(sys.argv[1])))
