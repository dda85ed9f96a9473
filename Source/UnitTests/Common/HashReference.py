#!/usr/bin/env python3
"""Second implementation of the 64-bit buffer hashes, for the hash tests.

Usage: HashReference.py SAMPLES FILE...
SAMPLES is a comma-separated list. For each file prints "crc32 adler32 fletcher" (the first two from Python's zlib),
then for each SAMPLES value a line "crc_hash64 murmur_hash64", all in hexadecimal.
"""
import struct
import sys
import zlib

M64 = (1 << 64) - 1


def crc32c_word(crc, word):
    for _ in range(64):
        bit = (crc ^ word) & 1
        crc >>= 1
        word >>= 1
        if bit:
            crc ^= 0x82F63B78
    return crc


def word_at(data, index):
    return struct.unpack_from("<Q", data, index * 8)[0]


def little(chunk):
    return int.from_bytes(chunk, "little")


def fletcher(data):
    sum1 = sum2 = 0xFFFF
    words = [data[i] | data[i + 1] << 8 for i in range(0, len(data) - 1, 2)]
    for start in range(0, len(words), 360):
        for word in words[start:start + 360]:
            sum1 = (sum1 + word) & 0xFFFFFFFF
            sum2 = (sum2 + sum1) & 0xFFFFFFFF
        sum1 = (sum1 & 0xFFFF) + (sum1 >> 16)
        sum2 = (sum2 & 0xFFFF) + (sum2 >> 16)
    sum1 = (sum1 & 0xFFFF) + (sum1 >> 16)
    sum2 = (sum2 & 0xFFFF) + (sum2 >> 16)
    return (sum1 | sum2 << 16) & 0xFFFFFFFF


def sampling(length, samples):
    words = length // 8
    if samples == 0:
        samples = max(words, 1)
    return words, max(words // samples, 1)


def crc_hash64(data, samples):
    length = len(data)
    words, step = sampling(length, samples)
    h = [length, 0, 0, 0]
    i = 0
    while i + 3 * step < words:
        for lane in range(4):
            h[lane] = crc32c_word(h[lane], word_at(data, i + lane * step))
        i += 4 * step
    for lane in range(3):
        if i + lane * step < words:
            h[lane] = crc32c_word(h[lane], word_at(data, i + lane * step))
    if length % 8:
        h[0] = crc32c_word(h[0], little(data[words * 8:]))
    return (h[0] + (h[1] << 10) + (h[2] << 21) + (h[3] << 32)) & M64


def rotl(x, r):
    return ((x << r) | (x >> (64 - r))) & M64


def fmix(k):
    k ^= k >> 33
    k = (k * 0xFF51AFD7ED558CCD) & M64
    k ^= k >> 33
    k = (k * 0xC4CEB9FE1A85EC53) & M64
    k ^= k >> 33
    return k


def murmur_hash64(data, samples):
    length = len(data)
    _, step = sampling(length, samples)
    st = {"h1": 0x9368E53C2F6AF274, "h2": 0x586DCD208F7CD3FD,
          "c1": 0x87C37B91114253D5, "c2": 0x4CF5AD432745937F}

    def mix(k1, k2):
        k1 = (k1 * st["c1"]) & M64
        k1 = rotl(k1, 23)
        k1 = (k1 * st["c2"]) & M64
        st["h1"] ^= k1
        st["h1"] = (st["h1"] + st["h2"]) & M64
        st["h2"] = rotl(st["h2"], 41)
        k2 = (k2 * st["c2"]) & M64
        k2 = rotl(k2, 23)
        k2 = (k2 * st["c1"]) & M64
        st["h2"] ^= k2
        st["h2"] = (st["h2"] + st["h1"]) & M64
        st["h1"] = (st["h1"] * 3 + 0x52DCE729) & M64
        st["h2"] = (st["h2"] * 3 + 0x38495AB5) & M64

    blocks = length // 16
    for i in range(0, blocks, step):
        mix(little(data[i * 16:i * 16 + 8]), little(data[i * 16 + 8:i * 16 + 16]))
        st["c1"] = (st["c1"] * 5 + 0x7B7D159C) & M64
        st["c2"] = (st["c2"] * 5 + 0x6BCE6396) & M64
    tail = data[blocks * 16:]
    if tail:
        mix(little(tail[:8]), little(tail[8:15]))
    h1, h2 = st["h1"], st["h2"] ^ length
    h1 = (h1 + h2) & M64
    h2 = (h2 + h1) & M64
    return (fmix(h1) + fmix(h2)) & M64


def main():
    samples = [int(n) for n in sys.argv[1].split(",")]
    for name in sys.argv[2:]:
        with open(name, "rb") as f:
            data = f.read()
        print(f"{zlib.crc32(data):x} {zlib.adler32(data):x} {fletcher(data):x}")
        for n in samples:
            print(f"{crc_hash64(data, n):x} {murmur_hash64(data, n):x}")


if __name__ == "__main__":
    main()
