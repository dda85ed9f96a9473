"""Reference data for the Action Replay deciphering tests, written from the line format's
description: single DES from python3-cryptography with the standard key schedule, and an
encoder from code lines to the 13-character form with test tables of our own (alphabet and
CRC-16), since the device's own tables are not part of the program.

Prints, one record a line:
  schedule W0 .. W31        the decryption key schedule in the table-driven form
  des C0 C1 P0 P1           a block as the deciphering takes it (two words) and what it gives
  alphabet CHARS V0 V1 V2 V3
  crc_low T0 .. T15 / crc_high T0 .. T15
  block NAME LINE..         13-character lines; "expect NAME A D .." follows with the plain lines
"""

import random
import sys

try:
    from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES
except ImportError:  # older releases
    from cryptography.hazmat.primitives.ciphers.algorithms import TripleDES
from cryptography.hazmat.primitives.ciphers import Cipher, modes

PC1 = [57, 49, 41, 33, 25, 17, 9, 1, 58, 50, 42, 34, 26, 18, 10, 2, 59, 51, 43, 35, 27, 19, 11, 3,
       60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7, 62, 54, 46, 38, 30, 22, 14, 6, 61, 53, 45, 37,
       29, 21, 13, 5, 28, 20, 12, 4]
PC2 = [14, 17, 11, 24, 1, 5, 3, 28, 15, 6, 21, 10, 23, 19, 12, 4, 26, 8, 16, 7, 27, 20, 13, 2, 41,
       52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32]
SHIFTS = [1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1]


def bits(value, width):
    return [(value >> (width - 1 - i)) & 1 for i in range(width)]


def subkeys(key):
    k = bits(int.from_bytes(key, "big"), 64)
    cd = [k[p - 1] for p in PC1]
    c, d = cd[:28], cd[28:]
    keys = []
    for shift in SHIFTS:
        c, d = c[shift:] + c[:shift], d[shift:] + d[:shift]
        keys.append([(c + d)[p - 1] for p in PC2])
    return keys


def cooked(keys):
    """Each 48-bit subkey as two words of four 6-bit groups: boxes 1, 3, 5, 7 and 2, 4, 6, 8."""
    words = []
    for key in keys:
        groups = [int("".join(map(str, key[6 * i:6 * i + 6])), 2) for i in range(8)]
        words.append(groups[0] << 24 | groups[2] << 16 | groups[4] << 8 | groups[6])
        words.append(groups[1] << 24 | groups[3] << 16 | groups[5] << 8 | groups[7])
    return words


def des(key, data, encrypt):
    # Three equal keys: single DES.
    cipher = Cipher(TripleDES(key * 3), modes.ECB())
    op = cipher.encryptor() if encrypt else cipher.decryptor()
    return op.update(data) + op.finalize()


def to_words(block):
    return int.from_bytes(block[:4], "little"), int.from_bytes(block[4:], "little")


def from_words(w0, w1):
    return w0.to_bytes(4, "little") + w1.to_bytes(4, "little")


def crc_tables():
    def byte_crc(x):
        crc = x
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
        return crc
    return [byte_crc(n) for n in range(16)], [byte_crc(n << 4) for n in range(16)]


def crc16(words, low, high):
    crc = 0
    for word in words:
        for b in range(4):
            i = (crc ^ (word >> (8 * b))) & 0xFF
            crc = low[i & 0xF] ^ high[i >> 4] ^ (crc >> 8)
    return crc


def letters(alphabet, lookalikes, first, second, rng):
    vals = [(first >> s) & 0x1F for s in (27, 22, 17, 12, 7, 2)]
    vals.append((first & 3) << 3 | second >> 29)
    vals += [(second >> s) & 0x1F for s in (24, 19, 14, 9, 4)]
    parity = bin(first ^ second).count("1") & 1
    vals.append((second & 0xF) << 1 | parity)
    out = []
    for v in vals:
        c = alphabet[v]
        if v in lookalikes and rng.random() < 0.5:
            c = alphabet[32 + lookalikes.index(v)]
        out.append(c.lower() if rng.random() < 0.3 else c)
    return "".join(out)


def main():
    rng = random.Random(61)
    key = bytes(rng.randrange(256) for _ in range(8))
    keys = subkeys(key)
    schedule = cooked(list(reversed(keys)))
    print("schedule", " ".join(f"{w:08x}" for w in schedule))
    for _ in range(8):
        plain = bytes(rng.randrange(256) for _ in range(8))
        cipher = des(key, plain, True)
        assert des(key, cipher, False) == plain
        print("des", " ".join(f"{w:08x}" for w in to_words(cipher) + to_words(plain)))

    chars = list("0123456789ABCDEFGHJKLMNPQRSTUVWX")
    rng.shuffle(chars)
    lookalike_chars = "IOZY"
    lookalikes = [chars.index("1"), chars.index("0"), chars.index("2"), chars.index("V")]
    alphabet = "".join(chars) + lookalike_chars
    print("alphabet", alphabet, " ".join(str(v) for v in lookalikes))
    low, high = crc_tables()
    print("crc_low", " ".join(f"{v:04x}" for v in low))
    print("crc_high", " ".join(f"{v:04x}" for v in high))

    def block(name, game_id, region, lines, verified=True, break_parity=None):
        plain = []
        if verified:
            # 11 bits game ID, 17 + 1 + 1 skipped, 2 bits region: 32 bits from bit 27 of the
            # first word on, so 28 in the first word and 4 in the second.
            stream = (game_id << 21) | (rng.randrange(1 << 19) << 2) | region
            first = stream >> 4
            second = (stream & 0xF) << 28 | rng.randrange(1 << 28)
            plain += [first, second]
        for a, d in lines:
            plain += [a, d]
        if verified:
            fold = crc16(plain, low, high)
            nibble = (fold ^ fold >> 4 ^ fold >> 8 ^ fold >> 12) & 0xF
            plain[0] |= nibble << 28
        out = []
        for i in range(0, len(plain), 2):
            c0, c1 = to_words(des(key, from_words(plain[i], plain[i + 1]), True))
            text = letters(alphabet, lookalikes, c0, c1, rng)
            if break_parity == i // 2:
                # Another character whose value differs in its lowest bit only.
                v = [ch.upper() for ch in alphabet].index(text[12].upper())
                text = text[:12] + alphabet[(v ^ 1) if v < 32 else (lookalikes[v - 32] ^ 1)]
            out.append(text[:4] + "-" + text[4:8] + "-" + text[8:])
        print("block", name, " ".join(out))
        expect = lines if verified else [(plain[i] & (0x0FFFFFFF if i == 0 else 0xFFFFFFFF),
                                          plain[i + 1]) for i in range(0, len(plain), 2)]
        print("expect", name, " ".join(f"{a:08x} {d:08x}" for a, d in expect))

    block("verified", 0x2A5, 2, [(0x04300000, 0x0BADF00D), (0x00300004, 0x00000055)])
    block("only_verification", 0x123, 1, [])
    block("unverified", 0, 0, [(0x04300008, 0x12345678)], verified=False)
    block("parity", 0x2A5, 2, [(0x04300000, 1), (0x04300004, 2), (0x04300008, 3)], break_parity=2)


if __name__ == "__main__":
    sys.exit(main())
