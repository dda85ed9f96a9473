#!/usr/bin/env python3
"""Packs a big-endian 32-bit PowerPC ELF executable into a GameCube DOL file.

Loadable segments with the execute flag become text sections (at most 7), the others data
sections (at most 11). Zero-filled tails of data segments are stored as bytes, except that of
the last segment, which becomes the BSS range of the header.
"""
import struct
import sys

DOL_HEADER_SIZE = 0x100
MAX_TEXT = 7
MAX_DATA = 11
PT_LOAD = 1
PF_X = 1


def read_segments(elf):
    if elf[:4] != b"\x7fELF" or elf[4] != 1 or elf[5] != 2:
        raise ValueError("not a 32-bit big-endian ELF file")
    (e_type, e_machine, _, e_entry, e_phoff, _, _, _, e_phentsize, e_phnum) = struct.unpack_from(
        ">HHIIIIIHHH", elf, 16)
    if e_machine != 20:
        raise ValueError("not a PowerPC ELF file")
    segments = []
    for i in range(e_phnum):
        (p_type, p_offset, p_vaddr, _, p_filesz, p_memsz, p_flags, _) = struct.unpack_from(
            ">IIIIIIII", elf, e_phoff + i * e_phentsize)
        if p_type != PT_LOAD or p_memsz == 0:
            continue
        if p_offset + p_filesz > len(elf):
            raise ValueError("segment runs past the end of the file")
        data = elf[p_offset:p_offset + p_filesz]
        segments.append({"addr": p_vaddr, "data": data, "memsz": p_memsz,
                         "exec": bool(p_flags & PF_X)})
    return e_entry, segments


def pack(elf):
    entry, segments = read_segments(elf)
    text = [s for s in segments if s["exec"]]
    data = [s for s in segments if not s["exec"]]
    if len(text) > MAX_TEXT or len(data) > MAX_DATA:
        raise ValueError("too many segments for a DOL file")

    bss_addr = bss_size = 0
    tail = max(segments, key=lambda s: s["addr"] + s["memsz"])
    for s in segments:
        extra = s["memsz"] - len(s["data"])
        if extra <= 0:
            continue
        if s is tail and not s["exec"]:
            bss_addr, bss_size = s["addr"] + len(s["data"]), extra
        else:
            s["data"] = s["data"] + bytes(extra)

    header = bytearray(DOL_HEADER_SIZE)
    body = bytearray()
    offset = DOL_HEADER_SIZE

    def place(index, seg, offsets_at, addrs_at, sizes_at):
        nonlocal offset
        payload = seg["data"] + bytes(-len(seg["data"]) % 32)
        if not seg["data"]:
            return
        struct.pack_into(">I", header, offsets_at + 4 * index, offset)
        struct.pack_into(">I", header, addrs_at + 4 * index, seg["addr"])
        struct.pack_into(">I", header, sizes_at + 4 * index, len(payload))
        body.extend(payload)
        offset += len(payload)

    for i, seg in enumerate(text):
        place(i, seg, 0x00, 0x48, 0x90)
    for i, seg in enumerate(data):
        place(i, seg, 0x1C, 0x64, 0xAC)
    struct.pack_into(">III", header, 0xD8, bss_addr, bss_size, entry)
    return bytes(header + body)


def main():
    if len(sys.argv) != 3:
        print("usage: elf2dol.py input.elf output.dol", file=sys.stderr)
        return 2
    try:
        with open(sys.argv[1], "rb") as f:
            dol = pack(f.read())
    except (OSError, ValueError, struct.error) as e:
        print(f"elf2dol: {sys.argv[1]}: {e}", file=sys.stderr)
        return 1
    with open(sys.argv[2], "wb") as f:
        f.write(dol)
    return 0


if __name__ == "__main__":
    sys.exit(main())
