#!/usr/bin/env python3
"""Builds a small Wii disc image for the disc tests, from the disc format alone.

    wii_packer.py OUT.iso KEYS.txt FILES_DIR [--plain | --flat]

The disc has an update partition (type 1, title key under common key 1) and a game partition
(type 0, title key under common key 0), each with a ticket, a TMD whose one content hash is the
SHA-1 of the partition's H3 table, a certificate chain, an H3 table and hashed, encrypted data
blocks holding a boot header, an apploader, a DOL, a file system table and a few files.

The common keys are our own; KEYS.txt receives them as "role = hex" lines. Every packed file is
also written under FILES_DIR/<PARTITION>/<path>, and each partition's decrypted data to
FILES_DIR/<PARTITION>.data, so a test can compare what it reads back.
--plain keeps the hash areas but stores the data unencrypted (disc byte 0x61 = 1); --flat stores
neither hashes nor encryption (0x60 = 1, 0x61 = 1).

A summary line per partition goes to standard output:
    partition OFFSET TYPE DATA_OFFSET GROUPS TITLE_KEY_HEX
"""

import hashlib
import os
import struct
import sys

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

COMMON_KEYS = {
    0: hashlib.sha1(b"velmora test common key 0").digest()[:16],
    1: hashlib.sha1(b"velmora test common key 1").digest()[:16],
}
ROLE_NAMES = {0: "common", 1: "korean"}

BLOCK_HEADER = 0x400
BLOCK_DATA = 0x7C00
BLOCK_TOTAL = 0x8000
BLOCKS_PER_GROUP = 64
GROUP_DATA = BLOCK_DATA * BLOCKS_PER_GROUP
H3_SIZE = 0x18000

GAME_ID = b"VTDE7Q"
WII_MAGIC = 0x5D1C9EA3


def sha1(data):
    return hashlib.sha1(data).digest()


def aes_cbc(key, iv, data, encrypt=True):
    cipher = Cipher(algorithms.AES(key), modes.CBC(iv))
    op = cipher.encryptor() if encrypt else cipher.decryptor()
    return op.update(data) + op.finalize()


def pattern(size, seed):
    out = bytearray()
    counter = 0
    while len(out) < size:
        out += hashlib.sha1(struct.pack(">II", seed, counter)).digest()
        counter += 1
    return bytes(out[:size])


def be32(value):
    return struct.pack(">I", value)


def put(buffer, offset, data):
    buffer[offset:offset + len(data)] = data


def banner(names):
    """An opening banner: the ten 42-character names start at byte 0x5C."""
    data = bytearray(0x600)
    put(data, 0x40, b"IMET")
    for i, name in enumerate(names):
        encoded = name.encode("utf-16-be")[:84]
        put(data, 0x5C + 84 * i, encoded)
    return bytes(data)


def build_partition_data(files):
    """The decrypted partition data: boot header, apploader, DOL, FST, then the files."""
    data = bytearray(0x6000)
    put(data, 0, GAME_ID)
    put(data, 0x18, be32(WII_MAGIC))
    put(data, 0x20, b"Velmora Tidecoat test partition")

    # Apploader: date, entry, code size, trailer size.
    apploader = bytearray(0x20 + 0x100)
    put(apploader, 0, b"2026/12/28")
    put(apploader, 0x10, be32(0x81200000))
    put(apploader, 0x14, be32(0x100))
    put(apploader, 0x18, be32(0))
    put(data, 0x2440, apploader)

    # DOL at 0x3000: one text section of 0x100 bytes at file offset 0x100.
    dol_offset = 0x3000
    dol = bytearray(0x200)
    put(dol, 0x00, be32(0x100))
    put(dol, 0x48, be32(0x80003100))
    put(dol, 0x90, be32(0x100))
    put(dol, 0xE0, be32(0x80003100))
    put(dol, 0x100, pattern(0x100, 77))
    put(data, dol_offset, dol)
    put(data, 0x420, be32(dol_offset >> 2))

    # File system table: the root, then directories and files in depth-first order.
    tree = {}
    for path, contents in files:
        parts = path.split("/")
        node = tree
        for part in parts[:-1]:
            node = node.setdefault(part, {})
        node[parts[-1]] = contents

    entries = []
    names = bytearray(b"\0")  # the root's name offset is 0

    def add_name(name):
        offset = len(names)
        names.extend(name.encode("ascii") + b"\0")
        return offset

    file_entries = []  # (entry index, contents)

    def walk(node, parent):
        for name in sorted(node):
            child = node[name]
            index = len(entries)
            if isinstance(child, dict):
                entries.append([1, add_name(name), parent, 0])
                walk(child, index)
                entries[index][3] = len(entries)
            else:
                entries.append([0, add_name(name), 0, len(child)])
                file_entries.append((index, child))

    entries.append([1, 0, 0, 0])
    walk(tree, 0)
    entries[0][3] = len(entries)

    fst_offset = 0x4000
    file_offset = 0x8000
    for index, contents in file_entries:
        entries[index][2] = file_offset >> 2
        file_offset += (len(contents) + 0x7FF) & ~0x7FF

    fst = bytearray()
    for kind, name_offset, field1, field2 in entries:
        fst += bytes([kind]) + struct.pack(">I", name_offset)[1:] + be32(field1) + be32(field2)
    fst += names
    assert fst_offset + len(fst) <= 0x6000
    put(data, fst_offset, fst)
    put(data, 0x424, be32(fst_offset >> 2))
    put(data, 0x428, be32((len(fst) + 3) >> 2))
    put(data, 0x42C, be32((len(fst) + 3) >> 2))

    data.extend(bytes(file_offset - len(data)))
    for index, contents in file_entries:
        put(data, entries[index][2] << 2, contents)

    # Whole groups only.
    groups = (len(data) + GROUP_DATA - 1) // GROUP_DATA
    data.extend(bytes(groups * GROUP_DATA - len(data)))
    return bytes(data), groups


def hash_group(group_data):
    """The 64 hash areas of a group and the group's H3 entry."""
    h0_tables = []
    for b in range(BLOCKS_PER_GROUP):
        block = group_data[b * BLOCK_DATA:(b + 1) * BLOCK_DATA]
        h0_tables.append(b"".join(sha1(block[i * 0x400:(i + 1) * 0x400]) for i in range(31)))
    h1_tables = []
    for s in range(8):
        h1_tables.append(b"".join(sha1(h0_tables[s * 8 + k]) for k in range(8)))
    h2_table = b"".join(sha1(h1_tables[s]) for s in range(8))
    areas = []
    for b in range(BLOCKS_PER_GROUP):
        area = h0_tables[b] + bytes(20) + h1_tables[b // 8] + bytes(32) + h2_table + bytes(32)
        assert len(area) == BLOCK_HEADER
        areas.append(area)
    return areas, sha1(h2_table)


def build_partition(files, title_id, key_index, title_key, hashed, encrypted):
    data, groups = build_partition_data(files)
    h3 = bytearray(H3_SIZE)
    if hashed:
        stored = bytearray()
        for g in range(groups):
            group_data = data[g * GROUP_DATA:(g + 1) * GROUP_DATA]
            areas, h3_entry = hash_group(group_data)
            put(h3, g * 20, h3_entry)
            for b in range(BLOCKS_PER_GROUP):
                area = areas[b]
                block = group_data[b * BLOCK_DATA:(b + 1) * BLOCK_DATA]
                if encrypted:
                    area = aes_cbc(title_key, bytes(16), area)
                    block = aes_cbc(title_key, area[0x3D0:0x3E0], block)
                stored += area + block
    else:
        stored = bytearray(data)

    # Ticket: RSA-2048 signature block, then the body.
    ticket = bytearray(0x2A4)
    put(ticket, 0, be32(0x10001))
    put(ticket, 0x140, b"Root-CA00000001-XS00000003")
    put(ticket, 0x1BF, aes_cbc(COMMON_KEYS[key_index], struct.pack(">Q", title_id) + bytes(8),
                               title_key))
    put(ticket, 0x1DC, struct.pack(">Q", title_id))
    ticket[0x1F1] = key_index

    tmd = bytearray(0x1E4 + 36)
    put(tmd, 0, be32(0x10001))
    put(tmd, 0x140, b"Root-CA00000001-CP00000004")
    put(tmd, 0x184, struct.pack(">Q", 0x000000010000003A))
    put(tmd, 0x18C, struct.pack(">Q", title_id))
    put(tmd, 0x194, be32(1))
    put(tmd, 0x198, b"7Q")
    put(tmd, 0x19C, struct.pack(">H", 1))
    put(tmd, 0x1DC, struct.pack(">H", 3))
    put(tmd, 0x1DE, struct.pack(">H", 1))
    put(tmd, 0x1E0, struct.pack(">H", 0))
    put(tmd, 0x1E4, be32(0) + struct.pack(">HH", 0, 3) + struct.pack(">Q", len(stored)) + sha1(h3))

    cert_chain = pattern(0x300, title_id & 0xFFFF)

    tmd_offset = 0x2C0
    cert_offset = (tmd_offset + len(tmd) + 0x1F) & ~0x1F
    h3_offset = 0x8000
    data_offset = 0x20000

    header = bytearray(data_offset)
    put(header, 0, ticket)
    put(header, 0x2A4, be32(len(tmd)) + be32(tmd_offset >> 2) + be32(len(cert_chain)) +
        be32(cert_offset >> 2) + be32(h3_offset >> 2) + be32(data_offset >> 2) +
        be32(len(stored) >> 2))
    put(header, tmd_offset, tmd)
    put(header, cert_offset, cert_chain)
    put(header, h3_offset, h3)
    return bytes(header) + bytes(stored), data_offset, groups, data


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    flags = {a for a in sys.argv[1:] if a.startswith("--")}
    if len(args) != 3 or not flags <= {"--plain", "--flat"}:
        sys.exit(__doc__)
    out_path, keys_path, files_dir = args
    hashed = "--flat" not in flags
    encrypted = hashed and "--plain" not in flags

    partitions = [
        ("UPDATE", 0x50000, 1, 0x0001000848414B45, 1, [
            ("_sys/update.bin", pattern(0x5000, 1)),
        ]),
        ("DATA", 0x400000, 0, 0x0001000056544445, 0, [
            ("opening.bnr", banner(["Velmora Tidecoat", "Velmora Tidecoat (EN)", "", "Velmora FR"])),
            ("data/tide.bin", pattern(0x9123, 2)),
            ("data/deep/lantern.bin", pattern(0x230000, 3)),
            ("readme.txt", b"Voyage of the Hollow Lantern\n"),
        ]),
    ]

    disc = bytearray(0x50000)
    put(disc, 0, GAME_ID)
    put(disc, 0x18, be32(WII_MAGIC))
    put(disc, 0x20, b"Velmora Tidecoat test disc")
    disc[0x60] = 0 if hashed else 1
    disc[0x61] = 0 if encrypted else 1
    put(disc, 0x40000, be32(len(partitions)) + be32(0x40020 >> 2))
    for i, (_, offset, ptype, *_rest) in enumerate(partitions):
        put(disc, 0x40020 + 8 * i, be32(offset >> 2) + be32(ptype))
    put(disc, 0x4E000, be32(1))

    for name, offset, ptype, title_id, key_index, files in partitions:
        title_key = pattern(16, title_id & 0xFFFFFFFF)
        image, data_offset, groups, data = build_partition(files, title_id, key_index,
                                                           title_key, hashed, encrypted)
        assert len(disc) <= offset
        disc.extend(bytes(offset - len(disc)))
        disc.extend(image)
        for path, contents in files:
            target = os.path.join(files_dir, name, path)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as f:
                f.write(contents)
        os.makedirs(files_dir, exist_ok=True)
        with open(os.path.join(files_dir, name + ".data"), "wb") as f:
            f.write(data)
        print(f"partition {offset:#x} {ptype} {data_offset:#x} {groups} {title_key.hex()}")

    with open(out_path, "wb") as f:
        f.write(disc)
    with open(keys_path, "w") as f:
        f.write("# common keys of the test discs\n")
        for index, key in COMMON_KEYS.items():
            f.write(f"{ROLE_NAMES[index]} = {key.hex()}\n")


if __name__ == "__main__":
    main()
