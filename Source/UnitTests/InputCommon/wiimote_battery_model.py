#!/usr/bin/python3
"""The battery charge a real Wii Remote device shows for each status battery byte, modelled with
IEEE single precision through struct: raw x 2.46 / 255 - 0.013 in single precision, that times
100 in double precision, kept as a single. Prints "RAW HEXFLOAT" for raw 0 to 255."""

import struct


def f32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


def charge(raw):
    single = f32(f32(f32(raw * f32(2.46)) / f32(255.0)) - f32(0.013))
    return f32(single * 100.0)


for raw in range(256):
    print(raw, charge(raw).hex())
