#!/usr/bin/env python3
"""Makes and checks the WiiConnect24 files from their documented layouts (big-endian `struct`
records), independently of the C++ headers.

  wc24_files.py make KIND CASE OUT     writes a fixture file
  wc24_files.py check KIND FILE        checks a file; prints its fields as key=value lines and
                                       exits 1 with the faults on standard error

KIND is config, friends, send or dl.
"""
import struct
import sys

CONFIG_SIZE = 1024
CONFIG = struct.Struct(">4sIQII64s32s36s640s224sI")  # magic ... not interpreted, checksum
assert CONFIG.size == CONFIG_SIZE
URL_SIZE = 128

FRIENDS_SIZE = 32864

SEND_SIZE = 16384
SEND_HEADER = struct.Struct(">4sIIIIIII56s40s")
SEND_ENTRY = struct.Struct(">III116s")
assert SEND_HEADER.size == 128 and SEND_ENTRY.size == 128
SEND_SLOTS = 127

DL_SIZE = 63488
DL_HEADER = struct.Struct(">4sI120s")
DL_RECORD = struct.Struct(">II8s")
DL_ENTRY = struct.Struct(">IIII12sHH5sBHII4s128s236s96s")
assert DL_HEADER.size == 128 and DL_RECORD.size == 16 and DL_ENTRY.size == 512
DL_ENTRIES = 120


def text(field):
    return field.split(b"\0", 1)[0].decode("latin-1")


def config_checksum(data):
    return sum(struct.unpack(">255I", data[:1020])) & 0xFFFFFFFF


def make_config(case):
    password = b"p" * 31
    fields = [b"WcCf", 8, 0x0123456789ABCDEF, 5, 2, b"@mail.example", password,
              b"m" * 35, b"".join(f"https://host{i}.example/path{i}".encode().ljust(URL_SIZE, b"\0")
                                  for i in range(5)), b"\0" * 224, 0]
    if case == "magic":
        fields[0] = b"WcCF"
    if case == "version7":
        fields[1] = 7
    if case == "idgen40":
        fields[3] = 40
    if case == "unterminated":
        # Every text field filled to its last byte, no zero anywhere.
        fields[5] = b"d" * 64
        fields[6] = b"P" * 32
        fields[7] = b"M" * 36
        fields[8] = b"u" * 640
    data = bytearray(CONFIG.pack(*fields))
    checksum = config_checksum(data)
    if case == "checksum":
        checksum ^= 0x10
    struct.pack_into(">I", data, 1020, checksum)
    if case == "short":
        return bytes(data[:1023])
    return bytes(data)


def check_config(data, faults, out):
    if len(data) != CONFIG_SIZE:
        faults.append(f"size {len(data)}")
        return
    f = CONFIG.unpack(data)
    if f[0] != b"WcCf":
        faults.append("magic")
    if f[1] != 8:
        faults.append(f"version {f[1]}")
    if f[10] != config_checksum(data):
        faults.append("checksum")
    if f[3] > 31:
        faults.append(f"id generation {f[3]}")
    if f[5][63] != 0:
        faults.append("mail domain not terminated")
    out.update(version=f[1], id=f"{f[2]:x}", id_generation=f[3], creation_stage=f[4],
               mail_domain=text(f[5]), password=text(f[6]), mlchkid=text(f[7]),
               checksum=f"{f[10]:x}", tail_zero=int(f[9] == b"\0" * 224))
    for slot in range(5):
        out[f"url{slot}"] = text(f[8][slot * URL_SIZE:(slot + 1) * URL_SIZE])


def make_friends(case):
    data = bytearray(FRIENDS_SIZE)
    data[0:4] = b"WcFl" if case != "magic" else b"WcFL"
    data[4:8] = b"\x01\x02\x03\x04"
    return bytes(data[:FRIENDS_SIZE - 1]) if case == "short" else bytes(data)


def check_friends(data, faults, out):
    if len(data) != FRIENDS_SIZE:
        faults.append(f"size {len(data)}")
        return
    if data[0:4] != b"WcFl":
        faults.append("magic")
    out.update(magic=struct.unpack(">I", data[0:4])[0])


def send_entry_offset(slot):
    return 128 + 128 * slot


def make_send(case):
    data = bytearray(SEND_SIZE)
    used = {0: (12, 100), 1: (13, 200), 5: (20, 300)}
    if case == "full":
        used = {slot: (slot + 1, 10) for slot in range(SEND_SLOTS)}
    if case == "many":
        used = {slot: (slot + 100, 1) for slot in range(0, 60, 2)}
    number = len(used)
    if case == "count":
        number = 40  # more than the three entries
    next_offset = send_entry_offset(2)
    if case in ("offset", "full"):
        next_offset = 200
    if case == "far":
        next_offset = 0xFFFFFF80
    flag = bytes(range(1, 41))
    SEND_HEADER.pack_into(data, 0, b"WcTf" if case != "magic" else b"WcTF",
                          4 if case != "version" else 3, number, 0,
                          sum(size for _, size in used.values()), 0, 21, next_offset,
                          b"\0" * 56, flag)
    for slot, (entry_id, size) in used.items():
        SEND_ENTRY.pack_into(data, send_entry_offset(slot), entry_id, 0, size, b"\0" * 116)
    if case == "short":
        return bytes(data[:SEND_SIZE - 1])
    if case == "long":
        return bytes(data) + b"\0"
    return bytes(data)


def check_send(data, faults, out):
    if len(data) != SEND_SIZE:
        faults.append(f"size {len(data)}")
        return
    h = SEND_HEADER.unpack_from(data, 0)
    if h[0] != b"WcTf":
        faults.append("magic")
    if h[1] != 4:
        faults.append(f"version {h[1]}")
    if h[7] % 128 != 0 or h[7] > send_entry_offset(SEND_SLOTS - 1) or h[7] < 128:
        faults.append(f"next entry offset {h[7]}")
    used = [slot for slot in range(SEND_SLOTS)
            if SEND_ENTRY.unpack_from(data, send_entry_offset(slot))[0] != 0]
    total = sum(SEND_ENTRY.unpack_from(data, send_entry_offset(s))[2] for s in used)
    out.update(number_of_mail=h[2], total_size=h[4], next_entry_id=h[6], next_entry_offset=h[7],
               used=",".join(map(str, used)), used_size=total)


def make_dl(case):
    data = bytearray(DL_SIZE)
    DL_HEADER.pack_into(data, 0, b"WcDl" if case != "magic" else b"WcDL",
                        1 if case != "version" else 2, b"\0" * 120)
    times = [60 * i for i in range(32)]
    url = b"https://dl.example/feed.bin"
    name = b"content.bin"
    bitmask = 0b10000011
    subtask_type = 1
    if case == "subtasks":
        # Every subtask valid and both text fields without a zero byte: nothing may read past
        # the entry's 32 subtask times or its two fields.
        url = b"u" * 236
        name = b"n" * 96
        bitmask = 0xFFFFFFFF
        subtask_type = 0xFF
        times = [0xFFFFFFFF] * 32
    entry = 3
    DL_RECORD.pack_into(data, 128 + 16 * entry, 0, 1000, b"\0" * 8)
    DL_ENTRY.pack_into(data, 2048 + 512 * entry, 0, (1 << 3) | (1 << 5), 0x00001234, 0x00010001,
                       b"\0" * 12, 15, 0, b"\0" * 5, subtask_type, 1 << 9, bitmask, 100, b"\0" * 4,
                       struct.pack(">32I", *times), url, name)
    DL_ENTRY.pack_into(data, 2048 + 512 * 4, 0, 1 << 2, 0x00000002, 0x00010004, b"\0" * 12, 0, 30,
                       b"\0" * 5, 0, 0, 0, 0, b"\0" * 4, b"\0" * 128, b"plain", b"name")
    if case == "short":
        return bytes(data[:DL_SIZE - 1])
    return bytes(data)


def check_dl(data, faults, out):
    if len(data) != DL_SIZE:
        faults.append(f"size {len(data)}")
        return
    h = DL_HEADER.unpack_from(data, 0)
    if h[0] != b"WcDl":
        faults.append("magic")
    if h[1] != 1:
        faults.append(f"version {h[1]}")
    used = []
    for i in range(DL_ENTRIES):
        e = DL_ENTRY.unpack_from(data, 2048 + 512 * i)
        if e[3] == 0:
            continue
        used.append(str(i))
        record = DL_RECORD.unpack_from(data, 128 + 16 * i)
        out[f"entry{i}"] = (f"title={e[3]:08x}{e[2]:08x} flags={e[1]:x} next={record[1]} "
                            f"margin={e[5]} retry={e[6]} base={e[11]} "
                            f"times={','.join(map(str, struct.unpack('>32I', e[13])))}")
    out["entries"] = ",".join(used)


KINDS = {
    "config": (make_config, check_config),
    "friends": (make_friends, check_friends),
    "send": (make_send, check_send),
    "dl": (make_dl, check_dl),
}


def main(argv):
    if len(argv) == 4 and argv[0] == "make" and argv[1] in KINDS:
        with open(argv[3], "wb") as f:
            f.write(KINDS[argv[1]][0](argv[2]))
        return 0
    if len(argv) == 3 and argv[0] == "check" and argv[1] in KINDS:
        with open(argv[2], "rb") as f:
            data = f.read()
        faults, out = [], {}
        KINDS[argv[1]][1](data, faults, out)
        for key, value in out.items():
            print(f"{key}={value}")
        for fault in faults:
            print(fault, file=sys.stderr)
        return 1 if faults else 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
