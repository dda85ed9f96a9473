#!/usr/bin/env python3
"""Builds a small Wii disc image for the disc tests, from the disc format alone.

    wii_packer.py OUT.iso KEYS.txt FILES_DIR [--plain | --flat]
    wii_packer.py wad OUT.wad KEYS.txt [--contents=SIZE,...] [--title-id=HEX]
                  [--encrypt-index=N] [--ticket-index=N] [--signed] [--corrupt=I] [--maker=XY]
                  [--names=NAME|NAME|...]
    wii_packer.py nfs ROOT IMAGE|- RANGES [--only=FIRST-LAST]
    wii_packer.py banner OUT.bin PIXELS.bin LENGTH
    wii_packer.py folder OUT.iso KEYS.txt ROOT

The folder mode lays a disc out the way an extracted Wii folder is presented as a disc: UPDATE
at 0x50000, DATA at 0xF800000, each partition's data made of the system files and the files in
file-system order, each file on a 0x8000 boundary, and writes the extracted folder ROOT/DATA and
ROOT/UPDATE (sys/, files/, ticket.bin, tmd.bin, cert.bin, h3.bin; disc/ in DATA) beside the image.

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


def make_ticket(title_id, title_key, encrypt_index, ticket_index):
    """A ticket: the RSA-2048 signature block, then the body with the title key encrypted under
    common key encrypt_index and ticket_index stored as the key's index."""
    ticket = bytearray(0x2A4)
    put(ticket, 0, be32(0x10001))
    put(ticket, 0x140, b"Root-CA00000001-XS00000003")
    put(ticket, 0x1BF, aes_cbc(COMMON_KEYS[encrypt_index], struct.pack(">Q", title_id) + bytes(8),
                               title_key))
    put(ticket, 0x1DC, struct.pack(">Q", title_id))
    ticket[0x1F1] = ticket_index
    return ticket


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

    ticket = make_ticket(title_id, title_key, key_index, key_index)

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


def align64(value):
    return (value + 63) & ~63


def make_wad(argv):
    """A WAD: header, certificate chain, ticket, TMD, the contents and an opening banner.

    Content i has index i and size SIZE_i (hex) of pattern bytes, encrypted under the title key
    with the IV (index, 14 zero bytes). The title key is encrypted under common key
    --encrypt-index while the ticket names --ticket-index; --signed puts one non-zero byte in
    the ticket's signature; --corrupt flips a stored byte of content I after its hash is taken.
    Prints "content INDEX OFFSET SIZE" per content and "section NAME OFFSET SIZE" per section.
    """
    options = dict(a[2:].split("=", 1) if "=" in a else (a[2:], "") for a in argv
                   if a.startswith("--"))
    out_path, keys_path = [a for a in argv if not a.startswith("--")]
    sizes = [int(v, 16) for v in options.get("contents", "100").split(",") if v]
    title_id = int(options.get("title-id", "0001000157564c41"), 16)
    encrypt_index = int(options.get("encrypt-index", "0"))
    ticket_index = int(options.get("ticket-index", str(encrypt_index)))
    corrupt = int(options["corrupt"]) if "corrupt" in options else None
    names = options.get("names", "Velmora Channel|Velmora Kanal").split("|")
    maker = options.get("maker", "01").encode("latin-1")
    title_key = pattern(16, title_id & 0xFFFFFFFF ^ 0x5A5A)

    cert_chain = pattern(0xA00, 9)
    ticket = make_ticket(title_id, title_key, encrypt_index, ticket_index)
    if "signed" in options:
        ticket[4 + 0x80] = 1

    tmd = bytearray(0x1E4 + 36 * len(sizes))
    put(tmd, 0, be32(0x10001))
    put(tmd, 0x140, b"Root-CA00000001-CP00000004")
    put(tmd, 0x18C, struct.pack(">Q", title_id))
    put(tmd, 0x198, maker[:2])
    put(tmd, 0x19C, struct.pack(">H", 1))
    put(tmd, 0x1DC, struct.pack(">H", 0x102))
    put(tmd, 0x1DE, struct.pack(">H", len(sizes)))
    data = bytearray()
    for i, size in enumerate(sizes):
        plain = pattern(size, 1000 + i)
        put(tmd, 0x1E4 + 36 * i, be32(0x10 + i) + struct.pack(">HHQ", i, 1, size) + sha1(plain))
        stored = bytearray(aes_cbc(title_key, struct.pack(">H", i) + bytes(14),
                                   plain + bytes(align64(size) - size)))
        if corrupt == i:
            stored[0] ^= 0x01
        data += stored

    opening = bytearray(0x400)
    put(opening, 0x40, b"IMET")
    for i, name in enumerate(names):
        put(opening, 0x9C + 84 * i, name.encode("utf-16-be")[:84])

    header = bytearray(0x20)
    put(header, 0, be32(0x20) + b"Is" + bytes(2) + be32(len(cert_chain)) + bytes(4) +
        be32(len(ticket)) + be32(len(tmd)) + be32(len(data)) + be32(len(opening)))
    out = bytearray()
    for name, section in (("header", header), ("certs", cert_chain), ("ticket", ticket),
                          ("tmd", tmd), ("data", data), ("banner", opening)):
        print(f"section {name} {len(out):#x} {len(section):#x}")
        if name == "data":
            offset = len(out)
            for i, size in enumerate(sizes):
                print(f"content {i} {offset:#x} {size:#x}")
                offset += align64(size)
        out += section + bytes(align64(len(section)) - len(section))
    with open(out_path, "wb") as f:
        f.write(out)
    write_keys(keys_path)


NFS_BLOCK = 0x8000
NFS_FILE = 0xFA00000


def make_nfs(argv):
    """An NFS set under ROOT: content/hif_NNNNNN.nfs and code/htk.bin.

    RANGES is "FIRST:COUNT,...". Disc block b comes from IMAGE (zeros past its end), or with "-"
    is pattern(0x8000, b). Each stored block is AES-128-CBC under the key with the IV
    (8 zero bytes, b as a big-endian u64). --only=A-B writes only stored blocks A to B and leaves
    the rest of the files as holes, each file still at its full size. The plain bytes of every
    written disc block go to ROOT/expected/BLOCK.bin.
    """
    options = dict(a[2:].split("=", 1) for a in argv if a.startswith("--"))
    root, image_path, ranges_text = [a for a in argv if not a.startswith("--")]
    ranges = [tuple(int(v, 0) for v in r.split(":")) for r in ranges_text.split(",")]
    image = None if image_path == "-" else open(image_path, "rb").read()
    key = sha1(b"velmora test nfs key")[:16]
    only = None
    if "only" in options:
        first, last = options["only"].split("-")
        only = (int(first, 0), int(last, 0))

    os.makedirs(os.path.join(root, "content"), exist_ok=True)
    os.makedirs(os.path.join(root, "code"), exist_ok=True)
    os.makedirs(os.path.join(root, "expected"), exist_ok=True)
    with open(os.path.join(root, "code", "htk.bin"), "wb") as f:
        f.write(key)

    header = bytearray(0x200)
    put(header, 0, b"EGGS")
    put(header, 0x10, be32(len(ranges)))
    for i, (first, count) in enumerate(ranges[:61]):
        put(header, 0x14 + 8 * i, be32(first) + be32(count))

    blocks = [b for first, count in ranges[:61] for b in range(first, first + count)]
    total = 0x200 + NFS_BLOCK * len(blocks)
    files = []
    for i in range((total + NFS_FILE - 1) // NFS_FILE):
        f = open(os.path.join(root, "content", f"hif_{i:06}.nfs"), "wb")
        f.truncate(min(NFS_FILE, total - i * NFS_FILE))
        files.append(f)

    def write(position, data):
        while data:
            f = files[position // NFS_FILE]
            within = position % NFS_FILE
            n = min(len(data), NFS_FILE - within)
            f.seek(within)
            f.write(data[:n])
            data = data[n:]
            position += n

    write(0, bytes(header))
    for p, b in enumerate(blocks):
        if only and not only[0] <= p <= only[1]:
            continue
        if image is None:
            plain = pattern(NFS_BLOCK, b)
        else:
            plain = image[b * NFS_BLOCK:(b + 1) * NFS_BLOCK]
            plain += bytes(NFS_BLOCK - len(plain))
        write(0x200 + p * NFS_BLOCK, aes_cbc(key, bytes(8) + struct.pack(">Q", b), plain))
        with open(os.path.join(root, "expected", f"{b}.bin"), "wb") as f:
            f.write(plain)
    for f in files:
        f.close()


def decode_rgb5a3(value):
    """One big-endian RGB5A3 texel as 0xFFRRGGBB, translucent colours blended onto black."""
    if value & 0x8000:
        r, g, b = ((value >> s) & 31 for s in (10, 5, 0))
        return 0xFF000000 | (r * 255 // 31) << 16 | (g * 255 // 31) << 8 | (b * 255 // 31)
    a = ((value >> 12) & 7) * 255 // 7
    r, g, b = (((value >> s) & 15) * 17 * a // 255 for s in (8, 4, 0))
    return 0xFF000000 | r << 16 | g << 8 | b


def make_banner(argv):
    """A save banner.bin of LENGTH bytes (hex): header, 192 x 64 RGB5A3 picture in 4 x 4 tiles,
    then pattern bytes; PIXELS.bin gets the picture's 0xFFRRGGBB pixels in rows, little-endian."""
    out_path, pixels_path, length_text = argv
    width, height = 192, 64
    picture = pattern(width * height * 2, 4242)
    pixels = [0] * (width * height)
    texel = 0
    for ty in range(0, height, 4):
        for tx in range(0, width, 4):
            for i in range(4):
                for j in range(4):
                    value = struct.unpack_from(">H", picture, 2 * texel)[0]
                    pixels[(ty + i) * width + tx + j] = decode_rgb5a3(value)
                    texel += 1
    data = pattern(0xA0, 4241) + picture
    length = int(length_text, 16)
    data = (data + pattern(max(0, length - len(data)), 4243))[:length]
    with open(out_path, "wb") as f:
        f.write(data)
    with open(pixels_path, "wb") as f:
        f.write(struct.pack(f"<{len(pixels)}I", *pixels))


def fst_sort_key(name):
    return (name.upper(), name.encode("ascii"))


def build_folder_partition_data(files, seed):
    """Partition data in the extracted-folder order; gives (data, boot, bi2, apploader, dol)."""
    boot = bytearray(0x440)
    put(boot, 0, GAME_ID)
    put(boot, 0x18, be32(WII_MAGIC))
    put(boot, 0x20, b"Velmora Tidecoat test partition")
    bi2 = pattern(0x2000, seed)
    apploader = bytearray(0x20 + 0x180 + 0x40)
    put(apploader, 0, b"2026/12/28")
    put(apploader, 0x10, be32(0x81200000))
    put(apploader, 0x14, be32(0x180))
    put(apploader, 0x18, be32(0x40))
    put(apploader, 0x20, pattern(0x1C0, seed + 1))
    dol = bytearray(0x200)
    put(dol, 0x00, be32(0x100))
    put(dol, 0x48, be32(0x80003100))
    put(dol, 0x90, be32(0x100))
    put(dol, 0xE0, be32(0x80003100))
    put(dol, 0x100, pattern(0x100, seed + 2))

    dol_address = (0x2440 + len(apploader) + 0x3F) & ~0x1F
    fst_address = (dol_address + len(dol) + 0x3F) & ~0x1F

    tree = {}
    for path, contents in files:
        parts = path.split("/")
        node = tree
        for part in parts[:-1]:
            node = node.setdefault(part, {})
        node[parts[-1]] = contents

    entries = [[1, 0, 0, 0]]
    names = bytearray()
    file_entries = []

    def walk(node, parent):
        for name in sorted(node, key=fst_sort_key):
            child = node[name]
            index = len(entries)
            name_offset = len(names)
            names.extend(name.encode("ascii") + b"\0")
            if isinstance(child, dict):
                entries.append([1, name_offset, parent, 0])
                walk(child, index)
                entries[index][3] = len(entries)
            else:
                entries.append([0, name_offset, 0, len(child)])
                file_entries.append((index, child))

    walk(tree, 0)
    entries[0][3] = len(entries)
    name_table_size = (max(len(names), 1) + 3) & ~3
    names.extend(bytes(name_table_size - len(names)))
    fst_size = 12 * len(entries) + name_table_size

    address = (fst_address + fst_size + 0x7FFF) & ~0x7FFF
    placed = []
    for index, contents in file_entries:
        entries[index][2] = address >> 2
        placed.append((address, contents))
        address = (address + len(contents) + 0x7FFF) & ~0x7FFF

    fst = bytearray()
    for kind, name_offset, field1, field2 in entries:
        fst += bytes([kind]) + struct.pack(">I", name_offset)[1:] + be32(field1) + be32(field2)
    fst += names

    put(boot, 0x420, be32(dol_address >> 2))
    put(boot, 0x424, be32(fst_address >> 2))
    put(boot, 0x428, be32(fst_size >> 2))
    put(boot, 0x42C, be32(fst_size >> 2))

    data = bytearray(address)
    put(data, 0, boot)
    put(data, 0x440, bi2)
    put(data, 0x2440, apploader)
    put(data, dol_address, dol)
    put(data, fst_address, fst)
    for offset, contents in placed:
        put(data, offset, contents)
    return bytes(data), bytes(boot), bi2, bytes(apploader), bytes(dol)


def make_folder(argv):
    if len(argv) != 3:
        sys.exit(__doc__)
    out_path, keys_path, root = argv
    partitions = [
        ("UPDATE", 1, 0x0001000848414B45, 1, [
            ("_sys/update.bin", pattern(0x5000, 1)),
        ]),
        ("DATA", 0, 0x0001000056544445, 0, [
            ("opening.bnr", banner(["Velmora Tidecoat", "Velmora Tidecoat (EN)", "", "Velmora FR"])),
            ("data/tide.bin", pattern(0x9123, 2)),
            ("data/deep/lantern.bin", pattern(0x1F8000, 3)),
            ("data/empty.bin", b""),
            ("readme.txt", b"Voyage of the Hollow Lantern\n"),
        ]),
    ]

    header = bytearray(0x100)
    put(header, 0, GAME_ID)
    put(header, 0x18, be32(WII_MAGIC))
    put(header, 0x20, b"Velmora Tidecoat test disc")
    region = be32(2) + bytes(12) + bytes(range(0x40, 0x50))

    pieces = [(0, bytes(header)), (0x4E000, region)]
    table = bytearray(0x40)
    put(table, 0, be32(len(partitions)) + be32(0x40020 >> 2))
    address = 0x50000
    for i, (name, ptype, title_id, key_index, files) in enumerate(partitions):
        if ptype == 0 and address < 0xF800000:
            address = 0xF800000
        put(table, 0x20 + 8 * i, be32(address >> 2) + be32(ptype))
        title_key = pattern(16, title_id & 0xFFFFFFFF)
        data, boot, bi2, apploader, dol = build_folder_partition_data(files, ptype * 10 + 5)
        blocks = (len(data) + BLOCK_DATA - 1) // BLOCK_DATA
        groups = (blocks + BLOCKS_PER_GROUP - 1) // BLOCKS_PER_GROUP
        padded = data + bytes(groups * GROUP_DATA - len(data))
        h3 = bytearray(H3_SIZE)
        stored = bytearray()
        for g in range(groups):
            group_data = padded[g * GROUP_DATA:(g + 1) * GROUP_DATA]
            areas, h3_entry = hash_group(group_data)
            put(h3, g * 20, h3_entry)
            for b in range(min(BLOCKS_PER_GROUP, blocks - g * BLOCKS_PER_GROUP)):
                area = aes_cbc(title_key, bytes(16), areas[b])
                block = aes_cbc(title_key, area[0x3D0:0x3E0],
                                group_data[b * BLOCK_DATA:(b + 1) * BLOCK_DATA])
                stored += area + block

        ticket = make_ticket(title_id, title_key, key_index, key_index)
        tmd = bytearray(0x1E4 + 36)
        put(tmd, 0, be32(0x10001))
        put(tmd, 0x140, b"Root-CA00000001-CP00000004")
        put(tmd, 0x184, struct.pack(">Q", 0x000000010000003A))
        put(tmd, 0x18C, struct.pack(">Q", title_id))
        put(tmd, 0x194, be32(1))
        put(tmd, 0x1DC, struct.pack(">H", 3))
        put(tmd, 0x1DE, struct.pack(">H", 1))
        put(tmd, 0x1E4, be32(0) + struct.pack(">HH", 0, 3) + struct.pack(">Q", len(stored)) +
            sha1(h3))
        cert_chain = pattern(0x300, title_id & 0xFFFF)
        cert_offset = (0x2C0 + len(tmd) + 0x1F) & ~0x1F

        part_header = (be32(len(tmd)) + be32(0x2C0 >> 2) + be32(len(cert_chain)) +
                       be32(cert_offset >> 2) + be32(0x4000 >> 2) + be32(0x20000 >> 2) +
                       be32(len(stored) >> 2))
        pieces += [(address, bytes(ticket)), (address + 0x2A4, part_header),
                   (address + 0x2C0, bytes(tmd)), (address + cert_offset, cert_chain),
                   (address + 0x4000, bytes(h3)), (address + 0x20000, bytes(stored))]

        folder = os.path.join(root, name)
        outputs = {"sys/boot.bin": boot, "sys/bi2.bin": bi2, "sys/apploader.img": apploader,
                   "sys/main.dol": dol, "ticket.bin": ticket, "tmd.bin": tmd,
                   "cert.bin": cert_chain, "h3.bin": h3}
        if ptype == 0:
            outputs["disc/header.bin"] = header
            outputs["disc/region.bin"] = region
        for path, contents in files:
            outputs["files/" + path] = contents
        for path, contents in outputs.items():
            target = os.path.join(folder, path)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as f:
                f.write(contents)
        with open(os.path.join(root, name + ".data"), "wb") as f:
            f.write(data)
        print(f"partition {address:#x} {ptype} {0x20000:#x} {groups} {title_key.hex()}")
        address = (address + 0x20000 + len(stored) + 0xFFFF) & ~0xFFFF

    pieces.append((0x40000, bytes(table)))
    with open(out_path, "wb") as f:
        for offset, contents in pieces:
            f.seek(offset)
            f.write(contents)
        f.truncate(address)
    write_keys(keys_path)


def write_keys(keys_path):
    with open(keys_path, "w") as f:
        f.write("# common keys of the test discs\n")
        for index, key in COMMON_KEYS.items():
            f.write(f"{ROLE_NAMES[index]} = {key.hex()}\n")


def main():
    modes = {"wad": make_wad, "nfs": make_nfs, "banner": make_banner, "folder": make_folder}
    if len(sys.argv) > 1 and sys.argv[1] in modes:
        modes[sys.argv[1]](sys.argv[2:])
        return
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
    write_keys(keys_path)


if __name__ == "__main__":
    main()
