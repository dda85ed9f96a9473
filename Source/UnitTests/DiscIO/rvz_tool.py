#!/usr/bin/env python3
"""Test helper for RVZ images.

  rvz_tool.py junk IN.iso OUT.iso START-END...
      Copies the disc and fills each range [START, END) with junk data, sector by sector.
  rvz_tool.py transcode IN.wia OUT.rvz CHUNK_SIZE [--no-junk]
      Rewrites an uncompressed GameCube WIA image as RVZ: Zstandard chunks (kept stored when
      that is not smaller), junk runs as seed records, and all-zero groups stored with size 0.

  rvz_tool.py wii DISC.iso OUT.wia OUT.rvz PARTITION:TITLE_KEY...
      Changes a few stored hashes of each encrypted Wii partition of the disc in place (the
      disc then holds hashes that differ from the ones its data gives, as some discs do), and
      stores the disc as an uncompressed WIA and a Zstandard RVZ image with 2 MiB chunks: the
      partitions decrypted, without hash areas, each group led by its list of hash exceptions.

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


BLOCK_HEADER = 0x400
BLOCK_DATA = 0x7C00
GROUP_BLOCKS = 64
GROUP_DATA = BLOCK_DATA * GROUP_BLOCKS
WII_CHUNK = 0x200000


def aes_cbc(key, iv, data, encrypt):
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    cipher = Cipher(algorithms.AES(key), modes.CBC(iv))
    op = cipher.encryptor() if encrypt else cipher.decryptor()
    return op.update(data) + op.finalize()


def group_hashes(data):
    """The 64 hash areas that a group's decrypted data gives."""
    sha1 = lambda b: hashlib.sha1(b).digest()
    h0 = [b"".join(sha1(data[b * BLOCK_DATA + i * 0x400:b * BLOCK_DATA + (i + 1) * 0x400])
                   for i in range(31)) for b in range(GROUP_BLOCKS)]
    h1 = [b"".join(sha1(h0[s * 8 + k]) for k in range(8)) for s in range(8)]
    h2 = b"".join(sha1(x) for x in h1)
    return [h0[b] + bytes(20) + h1[b // 8] + bytes(32) + h2 + bytes(32)
            for b in range(GROUP_BLOCKS)]


# Stored hashes changed in each partition: (group, offset in the group's hash areas). The
# second covers the data IV of block 10, the third ends exactly at its block's end.
EXCEPTIONS = [(0, 3 * 0x400 + 2 * 20), (0, 10 * 0x400 + 0x340 + 7 * 20), (1, 63 * 0x400 + 0x3EC)]


def wii(disc_path, wia_path, rvz_path, partitions):
    disc = bytearray(open(disc_path, "rb").read())
    parts = []  # (data offset, sectors, key, [(decrypted group, exception list)])
    for spec in partitions:
        offset, key = spec.split(":")
        offset, key = int(offset, 0), bytes.fromhex(key)
        data_offset = offset + struct.unpack(">I", disc[offset + 0x2B8:offset + 0x2BC])[0] * 4
        stored = struct.unpack(">I", disc[offset + 0x2BC:offset + 0x2C0])[0] * 4
        sectors = stored // SECTOR
        groups = []
        for g in range((sectors + GROUP_BLOCKS - 1) // GROUP_BLOCKS):
            blocks = min(GROUP_BLOCKS, sectors - g * GROUP_BLOCKS)
            base = data_offset + g * WII_CHUNK
            areas, data = [], bytearray()
            for b in range(blocks):
                block = disc[base + b * SECTOR:base + (b + 1) * SECTOR]
                areas.append(bytearray(aes_cbc(key, bytes(16), block[:BLOCK_HEADER], False)))
                data += aes_cbc(key, block[0x3D0:0x3E0], block[BLOCK_HEADER:], False)
            data += bytes(GROUP_DATA - len(data))
            for eg, eoff in EXCEPTIONS:
                if eg == g and eoff // BLOCK_HEADER < blocks:
                    b, pos = divmod(eoff, BLOCK_HEADER)
                    areas[b][pos:pos + 20] = hashlib.sha1(bytes([g, b, pos & 0xFF])).digest()
            computed = group_hashes(bytes(data))
            exceptions = []
            for b in range(blocks):
                for pos in range(0, BLOCK_HEADER - 19, 20):
                    if areas[b][pos:pos + 20] != computed[b][pos:pos + 20]:
                        exceptions.append((b * BLOCK_HEADER + pos, bytes(areas[b][pos:pos + 20])))
                for pos in (0x3EC,):
                    if areas[b][pos:pos + 20] != computed[b][pos:pos + 20] and \
                            (b * BLOCK_HEADER + pos) not in [e[0] for e in exceptions]:
                        exceptions.append((b * BLOCK_HEADER + pos, bytes(areas[b][pos:pos + 20])))
                area = aes_cbc(key, bytes(16), bytes(areas[b]), True)
                disc[base + b * SECTOR:base + b * SECTOR + BLOCK_HEADER] = area
                disc[base + b * SECTOR + BLOCK_HEADER:base + (b + 1) * SECTOR] = aes_cbc(
                    key, area[0x3D0:0x3E0], data[b * BLOCK_DATA:(b + 1) * BLOCK_DATA], True)
            exceptions.sort()
            listing = struct.pack(">H", len(exceptions)) + b"".join(
                struct.pack(">H", o) + h for o, h in exceptions)
            groups.append((bytes(data[:blocks * BLOCK_DATA]), listing))
        parts.append((data_offset, sectors, key, groups))
    open(disc_path, "wb").write(disc)

    # Raw regions: everything outside the partitions' data, from 0x80 on.
    raws, position = [], 0x80
    for data_offset, sectors, _, _ in sorted(parts):
        if data_offset > position:
            raws.append((position, data_offset - position))
        position = data_offset + sectors * SECTOR
    if position < len(disc):
        raws.append((position, len(disc) - position))

    for path, rvz in ((wia_path, False), (rvz_path, True)):
        data_start = 0x48 + 0xDC
        data, group_entries = bytearray(), []

        def add_group(payload, listing):
            while len(data) % 4:
                data.append(0)
            if rvz:
                stored = zstd(listing + payload)
                group_entries.append(struct.pack(">III", (data_start + len(data)) // 4,
                                                 len(stored) | 0x80000000, 0))
            else:
                padded = listing + bytes(-len(listing) % 4)
                stored = padded + payload
                group_entries.append(struct.pack(">II", (data_start + len(data)) // 4,
                                                 len(stored)))
            data.extend(stored)

        partition_table = bytearray()
        for data_offset, sectors, key, groups in parts:
            partition_table += key + struct.pack(">IIII", data_offset // SECTOR, sectors,
                                                 len(group_entries), len(groups)) + bytes(16)
            for payload, listing in groups:
                add_group(payload, listing)
        raw_table = bytearray()
        for offset, size in raws:
            base = offset - offset % SECTOR
            covered = size + offset % SECTOR
            count = (covered + WII_CHUNK - 1) // WII_CHUNK
            raw_table += struct.pack(">QQII", offset, size, len(group_entries), count)
            for g in range(count):
                start = base + g * WII_CHUNK
                add_group(bytes(disc[start:start + min(WII_CHUNK, covered - g * WII_CHUNK)]), b"")
        group_table = b"".join(group_entries)
        if rvz:
            raw_table, group_table = zstd(bytes(raw_table)), zstd(group_table)
        while len(data) % 4:
            data.append(0)
        partition_at = data_start + len(data)
        raw_at = partition_at + len(partition_table)
        group_at = raw_at + len(raw_table)
        end = group_at + len(group_table)

        header_2 = bytearray(0xDC)
        struct.pack_into(">IIiI", header_2, 0, 2, 5 if rvz else 0, 3 if rvz else 0, WII_CHUNK)
        header_2[0x10:0x90] = disc[:0x80]
        struct.pack_into(">IIQ", header_2, 0x90, len(parts), 0x30, partition_at)
        header_2[0xA0:0xB4] = hashlib.sha1(partition_table).digest()
        struct.pack_into(">IQI", header_2, 0xB4, len(raws), raw_at, len(raw_table))
        struct.pack_into(">IQI", header_2, 0xC4, len(group_entries), group_at, len(group_table))
        magic = b"RVZ\x01" if rvz else b"WIA\x01"
        header_1 = bytearray(magic + struct.pack(">III", 0x01000000,
                                                 0x00030000 if rvz else 0x00090000, 0xDC))
        header_1 += hashlib.sha1(header_2).digest() + struct.pack(">QQ", len(disc), end)
        header_1 += hashlib.sha1(header_1).digest()
        with open(path, "wb") as out:
            out.write(header_1 + header_2 + data + partition_table + raw_table + group_table)


if __name__ == "__main__":
    if sys.argv[1] == "junk":
        make_junk(sys.argv[2], sys.argv[3],
                  [tuple(int(x, 0) for x in r.split("-")) for r in sys.argv[4:]])
    elif sys.argv[1] == "wii":
        wii(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5:])
    elif sys.argv[1] == "transcode":
        transcode(sys.argv[2], sys.argv[3], int(sys.argv[4], 0), "--no-junk" not in sys.argv[5:])
    else:
        sys.exit(__doc__)
