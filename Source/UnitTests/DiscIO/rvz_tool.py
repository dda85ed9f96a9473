#!/usr/bin/env python3
"""Test helper for RVZ images.

  rvz_tool.py junk IN.iso OUT.iso START-END...
      Copies the disc and fills each range [START, END) with junk data, sector by sector.
  rvz_tool.py transcode IN.wia OUT.rvz CHUNK_SIZE [--no-junk]
      Rewrites an uncompressed GameCube WIA image as RVZ: Zstandard chunks (kept stored when
      that is not smaller), junk runs as seed records, and all-zero groups stored with size 0.

The junk of sector s is the output of the lagged Fibonacci generator seeded with
JunkSeed(s), from the sector's first byte on. Zstandard compression goes through the zstd
command.
"""
import hashlib
import struct
import subprocess
import sys

SECTOR = 0x8000
K, J = 521, 32


def junk_seed(sector):
    words, state = [], (sector * 2654435761 + 0x9E3779B9) & 0xFFFFFFFF
    for _ in range(17):
        state = (state * 1103515245 + 12345) & 0xFFFFFFFF
        words.append(state)
    return struct.pack(">17I", *words)


class Generator:
    def __init__(self, seed):
        w = list(struct.unpack(">17I", seed))
        for i in range(17, K):
            w.append(((w[i - 17] << 23) & 0xFFFFFFFF) ^ (w[i - 16] >> 9) ^ w[i - 1])
        self.w = [(x & 0xFF00FFFF) | ((x >> 2) & 0x00FF0000) for x in w]
        for _ in range(4):
            self.refill()
        self.block = struct.pack(">521I", *self.w)

    def refill(self):
        w = self.w
        for i in range(J):
            w[i] ^= w[i + K - J]
        for i in range(J, K):
            w[i] ^= w[i - J]

    def take(self, count):
        out = bytearray()
        while len(out) < count:
            out += self.block
            self.refill()
            self.block = struct.pack(">521I", *self.w)
        return bytes(out[:count])


def sector_junk(sector):
    return Generator(junk_seed(sector)).take(SECTOR)


def make_junk(src, dst, ranges):
    disc = bytearray(open(src, "rb").read())
    for start, end in ranges:
        fill_junk(disc, start, end)
    open(dst, "wb").write(disc)


def fill_junk(disc, start, end):
    for sector in range(start // SECTOR, (end + SECTOR - 1) // SECTOR):
        junk = sector_junk(sector)
        lo, hi = max(start, sector * SECTOR), min(end, (sector + 1) * SECTOR)
        disc[lo:hi] = junk[lo - sector * SECTOR:hi - sector * SECTOR]


def zstd(data):
    return subprocess.run(["zstd", "-q", "-c", "-3", "--check"], input=data,
                          stdout=subprocess.PIPE, check=True).stdout


def pack(data, disc_offset):
    """RVZ packed records for data at disc_offset, or None when no junk is found."""
    records, literal, found = bytearray(), bytearray(), False

    def flush():
        nonlocal literal
        if literal:
            records.extend(struct.pack(">I", len(literal)) + literal)
            literal = bytearray()

    pos = 0
    while pos < len(data):
        offset = disc_offset + pos
        sector = offset // SECTOR
        end = min(len(data), (sector + 1) * SECTOR - disc_offset)
        piece = data[pos:end]
        junk = sector_junk(sector)[offset % SECTOR:offset % SECTOR + len(piece)]
        # The longest tail of the piece that is junk.
        p = len(piece)
        while p > 0 and piece[p - 1] == junk[p - 1]:
            p -= 1
        if len(piece) - p >= 0x100:
            literal += piece[:p]
            flush()
            records.extend(struct.pack(">I", 0x80000000 | (len(piece) - p)) + junk_seed(sector))
            found = True
        else:
            literal += piece
        pos = end
    flush()
    return bytes(records) if found else None


def transcode(src, dst, chunk, find_junk=True):
    wia = open(src, "rb").read()
    h1, h2 = wia[:0x48], wia[0x48:0x48 + struct.unpack(">I", wia[0xC:0x10])[0]]
    iso_size = struct.unpack(">Q", h1[0x24:0x2C])[0]
    if struct.unpack(">I", h2[4:8])[0] != 0 or struct.unpack(">I", h2[0x90:0x94])[0] != 0:
        sys.exit("only uncompressed GameCube WIA images are transcoded")
    wia_chunk = struct.unpack(">I", h2[0xC:0x10])[0]
    raw_count, raw_offset = struct.unpack(">IQ", h2[0xB4:0xC0])
    group_offset = struct.unpack(">Q", h2[0xC8:0xD0])[0]

    disc = bytearray(iso_size)
    raws = []
    for i in range(raw_count):
        offset, size, first, count = struct.unpack_from(">QQII", wia, raw_offset + 24 * i)
        raws.append((offset, size))
        base = offset - offset % SECTOR
        for g in range(count):
            goff, gsize = struct.unpack_from(">II", wia, group_offset + 8 * (first + g))
            start = base + g * wia_chunk
            n = min(wia_chunk, offset + size - start)
            piece = wia[goff * 4:goff * 4 + gsize] if gsize else bytes(n)
            disc[start:start + n] = piece[:n]
    disc[:0x80] = h2[0x10:0x90]

    data, groups, raw_entries = bytearray(), [], bytearray()
    data_start = 0x48 + 0xDC
    for offset, size in raws:
        base = offset - offset % SECTOR
        covered = size + offset % SECTOR
        count = (covered + chunk - 1) // chunk
        raw_entries += struct.pack(">QQII", offset, size, len(groups), count)
        for g in range(count):
            start = base + g * chunk
            piece = bytes(disc[start:start + min(chunk, covered - g * chunk)])
            if not any(piece):
                groups.append((0, 0, 0))
                continue
            packed = pack(piece, start) if find_junk else None
            payload = packed if packed is not None else piece
            compressed = zstd(payload)
            if len(compressed) < len(payload):
                stored, size_field = compressed, len(compressed) | 0x80000000
            else:
                stored, size_field = payload, len(payload)
            while len(data) % 4:
                data.append(0)
            groups.append(((data_start + len(data)) // 4, size_field,
                           len(packed) if packed is not None else 0))
            data += stored

    raw_table = zstd(bytes(raw_entries))
    group_table = zstd(b"".join(struct.pack(">III", *g) for g in groups))
    while len(data) % 4:
        data.append(0)
    raw_at = data_start + len(data)
    group_at = raw_at + len(raw_table)
    end = group_at + len(group_table)

    header_2 = bytearray(h2[:0xDC])
    struct.pack_into(">IiI", header_2, 4, 5, 3, chunk)
    struct.pack_into(">IIQ", header_2, 0x90, 0, 0x30, data_start)
    header_2[0xA0:0xB4] = hashlib.sha1(b"").digest()
    struct.pack_into(">IQI", header_2, 0xB4, len(raws), raw_at, len(raw_table))
    struct.pack_into(">IQI", header_2, 0xC4, len(groups), group_at, len(group_table))
    header_2[0xD4:0xDC] = bytes(8)
    header_1 = bytearray(b"RVZ\x01" + struct.pack(">III", 0x01000000, 0x00030000, 0xDC))
    header_1 += hashlib.sha1(header_2).digest() + struct.pack(">QQ", iso_size, end)
    header_1 += hashlib.sha1(header_1).digest()
    with open(dst, "wb") as out:
        out.write(header_1 + header_2 + data + raw_table + group_table)
    print("groups", len(groups), "zero", sum(1 for g in groups if g[1] == 0),
          "packed", sum(1 for g in groups if g[2]),
          "compressed", sum(1 for g in groups if g[1] & 0x80000000),
          "stored", sum(1 for g in groups if g[1] and not g[1] & 0x80000000))


if __name__ == "__main__":
    if sys.argv[1] == "junk":
        make_junk(sys.argv[2], sys.argv[3],
                  [tuple(int(x, 0) for x in r.split("-")) for r in sys.argv[4:]])
    elif sys.argv[1] == "transcode":
        transcode(sys.argv[2], sys.argv[3], int(sys.argv[4], 0), "--no-junk" not in sys.argv[5:])
    else:
        sys.exit(__doc__)
