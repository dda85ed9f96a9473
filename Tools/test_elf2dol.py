#!/usr/bin/env python3
"""Checks a packed DOL against its ELF as binutils reads it: every loadable byte of the ELF
(objcopy -O binary per section) must sit at its load address in the DOL, and the entry must match."""
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
import elf2dol  # noqa: E402


def dol_image(dol):
    words = struct.unpack_from(">57I", dol, 0)
    image = {}
    for i in range(18):
        off, addr, size = words[i], words[18 + i], words[36 + i]
        for j in range(size):
            image[addr + j] = dol[off + j]
    return image, words[56]


def main():
    elf_path, dol_path = sys.argv[1], sys.argv[2]
    with open(dol_path, "rb") as f:
        dol = f.read()
    image, entry = dol_image(dol)
    out = subprocess.run(["powerpc-linux-gnu-readelf", "-S", "-h", "-W", elf_path],
                         check=True, capture_output=True, text=True).stdout
    elf_entry = int(out.split("Entry point address:")[1].split()[0], 16)
    assert entry == elf_entry, f"entry {entry:#x} != {elf_entry:#x}"
    checked = 0
    for line in out.splitlines():
        parts = line.replace("[ ", "[").split()
        if len(parts) < 8 or not parts[0].startswith("[") or parts[2] != "PROGBITS":
            continue
        name, addr = parts[1], int(parts[3], 16)
        if "A" not in parts[7] or addr == 0:
            continue
        with tempfile.NamedTemporaryFile() as tmp:
            subprocess.run(["powerpc-linux-gnu-objcopy", "-O", "binary", "-j", name, elf_path,
                            tmp.name], check=True)
            data = open(tmp.name, "rb").read()
        for j, b in enumerate(data):
            assert image.get(addr + j) == b, f"{name}+{j:#x} differs"
            checked += 1
    assert checked > 0, "no section was compared"
    # A file that is not an ELF is refused with an error, not packed.
    try:
        elf2dol.pack(b"not an elf file at all")
        raise AssertionError("garbage accepted")
    except ValueError:
        pass
    print(f"elf2dol: {checked} bytes match")


if __name__ == "__main__":
    main()
