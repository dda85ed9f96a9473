#!/usr/bin/env python3
"""A memory card reference model, written from the card layout alone (not from the C++ code).

  check IMAGE...         prints "flags=0xNN valid=0|1 saves=N free=N" per image
  check-gci FILE...      prints "ok blocks=N" or "bad <reason>" per GCI file
  new-card MBIT TIME OUT builds a new card (flash ID "ORVEXSLOTA", bias 0, language 0)
  damaged FOLDER         builds the damage fixtures; prints "name flags valid" per fixture
"""
import os
import struct
import sys

BLOCK = 8192
MBIT = 131072
SIZES = (4, 8, 16, 32, 64, 128)
FLASH_ID = b"ORVEXSLOTA\0\0"
MASK64 = (1 << 64) - 1

OPEN_FAILED, READ_FAILED, BAD_SIZE, BAD_CHECKSUM = 0x01, 0x02, 0x04, 0x08
SIZE_MISMATCH, FREE_COUNT, BROKEN_CHAIN, NOT_BLANK = 0x10, 0x20, 0x40, 0x80


def checksums(data):
    words = struct.unpack(">%dH" % (len(data) // 2), data)
    s = sum(words) & 0xFFFF
    i = sum(0xFFFF - w for w in words) & 0xFFFF
    return (0 if s == 0xFFFF else s, 0 if i == 0xFFFF else i)


def s16(value):
    return value - 0x10000 if value >= 0x8000 else value


def be16(data, offset):
    return struct.unpack_from(">H", data, offset)[0]


def put16(data, offset, value):
    struct.pack_into(">H", data, offset, value & 0xFFFF)


def fix_header(h):
    a, b = checksums(bytes(h[0:508]))
    put16(h, 508, a)
    put16(h, 510, b)


def fix_directory(d):
    a, b = checksums(bytes(d[0:8188]))
    put16(d, 8188, a)
    put16(d, 8190, b)


def fix_bat(t):
    a, b = checksums(bytes(t[4:8192]))
    put16(t, 0, a)
    put16(t, 2, b)


def serial_of(flash_id, time):
    x, out = time, bytearray(12)
    for i in range(12):
        x = ((x * 1103515245 + 12345) & MASK64) >> 16
        out[i] = (flash_id[i] + x) & 0xFF
        x = (((x * 1103515245 + 12345) & MASK64) >> 16) & 0x7FFF
    return bytes(out)


def new_card(mbit, time, flash_id=FLASH_ID, shift_jis=False):
    image = bytearray(b"\xff" * (mbit * MBIT))
    h = bytearray(b"\xff" * BLOCK)
    h[0:12] = serial_of(flash_id, time)
    h[12:20] = struct.pack(">Q", time)
    h[20:24] = bytes(4)
    h[24:28] = struct.pack(">I", 0)
    h[28:34] = bytes(6)
    h[34:36] = struct.pack(">H", mbit)
    h[36:38] = struct.pack(">H", 1 if shift_jis else 0)
    fix_header(h)
    d = bytearray(b"\xff" * BLOCK)
    put16(d, 8186, 0)
    fix_directory(d)
    t = bytearray(BLOCK)
    put16(t, 6, mbit * 16 - 5)
    put16(t, 8, 4)
    fix_bat(t)
    image[0:BLOCK] = h
    image[BLOCK:2 * BLOCK] = d
    image[2 * BLOCK:3 * BLOCK] = d
    image[3 * BLOCK:4 * BLOCK] = t
    image[4 * BLOCK:5 * BLOCK] = t
    return image


def check_directory(d):
    flags = 0
    if checksums(bytes(d[0:8188])) != (be16(d, 8188), be16(d, 8190)):
        flags |= BAD_CHECKSUM
    if any(b != 0xFF for b in d[8128:8186]):
        flags |= NOT_BLANK
    return flags


def check_bat(t, mbit):
    flags = 0
    if checksums(bytes(t[4:8192])) != (be16(t, 0), be16(t, 2)):
        flags |= BAD_CHECKSUM
    if mbit == 0 or mbit > 256:
        return flags | BAD_SIZE
    n = min(16 * mbit - 5, 4091)
    entries = [be16(t, 10 + 2 * k) for k in range(4091)]
    if n - sum(1 for e in entries[:n] if e != 0) != be16(t, 6):
        flags |= FREE_COUNT
    if any(e != 0 for e in entries[n:]):
        flags |= NOT_BLANK
    return flags


def chain_of(t, first, count):
    """The blocks of a save's chain, or None when it is broken."""
    blocks, block, remaining = [], first, count
    while True:
        if remaining == 0 or block < 5 or block > 4091:
            return None
        nxt = be16(t, 10 + 2 * (block - 5))
        blocks.append(block)
        if nxt == 0:
            return None
        if nxt == 0xFFFF:
            return blocks if remaining == 1 else None
        remaining -= 1
        block = nxt


def open_card(data):
    """(flags, card or None) as opening the image must give."""
    if len(data) % MBIT or len(data) // MBIT not in SIZES:
        return BAD_SIZE, None
    mbit = len(data) // MBIT
    h = data[0:BLOCK]
    dirs = [bytearray(data[BLOCK * k:BLOCK * (k + 1)]) for k in (1, 2)]
    bats = [bytearray(data[BLOCK * k:BLOCK * (k + 1)]) for k in (3, 4)]
    flags = 0
    if be16(h, 34) != mbit:
        flags |= SIZE_MISMATCH
    if any(b != 0xFF for b in h[38:506]) or any(b != 0xFF for b in h[512:]):
        flags |= NOT_BLANK
    if checksums(bytes(h[0:508])) != (be16(h, 508), be16(h, 510)):
        flags |= BAD_CHECKSUM
    if flags & 0x7F:
        return flags, None
    dflags = [check_directory(d) for d in dirs]
    tflags = [check_bat(t, mbit) for t in bats]
    bad = [f & 0x7F != 0 for f in dflags + tflags]
    if sum(bad) >= 2:
        return flags | dflags[0] | dflags[1] | tflags[0] | tflags[1], None
    for copies, cflags, fix, check in ((dirs, dflags, fix_directory, check_directory),
                                       (bats, tflags, fix_bat, lambda t: check_bat(t, mbit))):
        for k in (0, 1):
            if cflags[k] & 0x7F:
                copies[k][:] = copies[1 - k]
                offset = 8186 if copies is dirs else 4
                put16(copies[k], offset, be16(copies[k], offset) + 1)
                fix(copies[k])
                cflags[k] = check(copies[k])
    flags |= dflags[0] | dflags[1] | tflags[0] | tflags[1]
    d = dirs[1] if s16(be16(dirs[1], 8186)) > s16(be16(dirs[0], 8186)) else dirs[0]
    t = bats[1] if s16(be16(bats[1], 4)) > s16(be16(bats[0], 4)) else bats[0]
    saves = []
    for k in range(127):
        entry = d[64 * k:64 * (k + 1)]
        if entry[0:4] == b"\xff\xff\xff\xff":
            continue
        if chain_of(t, be16(entry, 54), be16(entry, 56)) is None:
            return flags | BROKEN_CHAIN, None
        saves.append(entry)
    return flags, {"dir": d, "bat": t, "saves": saves, "mbit": mbit}


def check_gci(data):
    if len(data) < 64:
        return "bad short"
    count = be16(data, 56)
    if len(data) != 64 + BLOCK * count:
        return "bad size"
    return "ok blocks=%d" % count


def entry_bytes(game, maker, name, first, count):
    e = bytearray(b"\xff" * 64)
    e[0:4], e[4:6] = game, maker
    e[8:40] = name.ljust(32, b"\0")
    put16(e, 54, first)
    put16(e, 56, count)
    return e


def card_with_save(count=3, chain_length=None):
    """A 4-Mbit card with one save of `count` blocks at 5; its chain may end early."""
    image = new_card(4, 0x1234)
    chain_length = count if chain_length is None else chain_length
    for copy in (1, 2):
        d = bytearray(image[BLOCK * copy:BLOCK * (copy + 1)])
        d[0:64] = entry_bytes(b"DKVN", b"35", b"save", 5, count)
        fix_directory(d)
        image[BLOCK * copy:BLOCK * (copy + 1)] = d
    for copy in (3, 4):
        t = bytearray(image[BLOCK * copy:BLOCK * (copy + 1)])
        for k in range(chain_length):
            put16(t, 10 + 2 * k, 0xFFFF if k == chain_length - 1 else 6 + k)
        put16(t, 6, 59 - chain_length)
        put16(t, 8, 4 + chain_length)
        fix_bat(t)
        image[BLOCK * copy:BLOCK * (copy + 1)] = t
    return image


def poke(image, offset, value, fix=None):
    image[offset] = value
    if fix:
        block = offset // BLOCK
        part = bytearray(image[BLOCK * block:BLOCK * (block + 1)])
        fix(part)
        image[BLOCK * block:BLOCK * (block + 1)] = part
    return image


def counters(dir0, dir1):
    image = new_card(4, 7)
    for copy, value in ((1, dir0), (2, dir1)):
        d = bytearray(image[BLOCK * copy:BLOCK * (copy + 1)])
        put16(d, 8186, value)
        if copy == 2:
            d[0:64] = entry_bytes(b"GAL1", b"01", b"one", 5, 1)
        fix_directory(d)
        image[BLOCK * copy:BLOCK * (copy + 1)] = d
    return image


def both_bats_bad():
    image = new_card(4, 7)
    image[3 * BLOCK] ^= 1
    image[4 * BLOCK + 6] ^= 1
    return image


# name, image, flags, whether the card opens
DAMAGE = [
    ("empty", lambda: bytearray(), BAD_SIZE, False),
    ("one_byte_over", lambda: new_card(4, 1) + b"\0", BAD_SIZE, False),
    ("size_12mbit", lambda: bytearray(b"\xff" * 12 * MBIT), BAD_SIZE, False),
    ("header_says_8", lambda: poke(new_card(16, 1), 35, 8, fix_header), SIZE_MISMATCH, False),
    ("header_byte_100", lambda: poke(new_card(4, 1), 100, 0),
     NOT_BLANK | BAD_CHECKSUM, False),
    ("header_byte_100_fixed", lambda: poke(new_card(4, 1), 100, 0, fix_header), NOT_BLANK, True),
    ("dir0_bad_checksum", lambda: poke(new_card(4, 1), BLOCK + 8188, 0x12), 0, True),
    ("dir_padding", lambda: poke(new_card(4, 1), BLOCK + 8130, 0, fix_directory), NOT_BLANK, True),
    ("both_dirs_bad", lambda: poke(poke(new_card(4, 1), BLOCK, 0), 2 * BLOCK, 0),
     BAD_CHECKSUM, False),
    ("both_bats_bad", both_bats_bad, BAD_CHECKSUM | FREE_COUNT, False),
    ("free_count", lambda: poke(new_card(4, 1), 3 * BLOCK + 7, 58, fix_bat), 0, True),
    ("bat_beyond_size", lambda: poke(poke(new_card(4, 1), 3 * BLOCK + 10 + 2 * 60, 1, fix_bat),
                                     4 * BLOCK + 10 + 2 * 60, 1, fix_bat), NOT_BLANK, True),
    ("broken_chain", lambda: card_with_save(3, 2), BROKEN_CHAIN, False),
    ("good_save", lambda: card_with_save(3), 0, True),
    ("counter_7fff_8000", lambda: counters(0x7FFF, 0x8000), 0, True),
]


def main():
    command, args = sys.argv[1], sys.argv[2:]
    if command == "check":
        for path in args:
            with open(path, "rb") as f:
                data = bytearray(f.read())
            flags, card = open_card(data)
            if card is None:
                print("flags=0x%02x valid=0" % flags)
            else:
                print("flags=0x%02x valid=1 saves=%d free=%d" %
                      (flags, len(card["saves"]), be16(card["bat"], 6)))
    elif command == "check-gci":
        for path in args:
            with open(path, "rb") as f:
                print(check_gci(f.read()))
    elif command == "new-card":
        with open(args[2], "wb") as f:
            f.write(new_card(int(args[0]), int(args[1], 0)))
    elif command == "damaged":
        for name, make, flags, opens in DAMAGE:
            image = make()
            model_flags, card = open_card(image)
            # The table and the model must agree before the C++ side is held to either.
            if model_flags != flags or (card is not None) != opens:
                sys.exit("model disagrees on %s: 0x%02x" % (name, model_flags))
            with open(os.path.join(args[0], name + ".raw"), "wb") as f:
                f.write(image)
            print("%s %d %d" % (name, flags, 1 if opens else 0))
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main()
