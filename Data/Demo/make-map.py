#!/usr/bin/env python3
"""Writes the symbol map of a PowerPC ELF (its functions, from nm) in the map-file form the
emulator's symbol database reads: a ".text section layout" of address, size, virtual address,
alignment and name lines."""
import subprocess
import sys


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: make-map.py NM program.elf out.map")
    nm, elf, out = sys.argv[1:]
    listing = subprocess.run([nm, "-S", "-n", "--defined-only", elf], check=True,
                             capture_output=True, text=True).stdout
    lines = [".text section layout",
             "  Starting        Virtual",
             "  address  Size   address",
             "  -----------------------"]
    # Assembly labels carry no size: they reach to the next symbol.
    symbols = []
    for row in listing.splitlines():
        fields = row.split()
        if len(fields) == 4 and fields[2] in ("T", "t"):
            symbols.append([int(fields[0], 16), int(fields[1], 16), fields[3]])
        elif len(fields) == 3 and fields[1] in ("T", "t"):
            symbols.append([int(fields[0], 16), None, fields[2]])
    for i, symbol in enumerate(symbols):
        if symbol[1] is None:
            following = [s[0] for s in symbols[i + 1:] if s[0] > symbol[0]]
            symbol[1] = following[0] - symbol[0] if following else 4
    base = symbols[0][0] if symbols else 0
    for address, size, name in symbols:
        lines.append(f"  {address - base:08x} {size:06x} {address:08x}  4 {name}\tdemo")
    with open(out, "w", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
