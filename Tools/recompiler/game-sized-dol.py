#!/usr/bin/env python3
"""Writes a DOL of the game's layout (text 0 of 9504 bytes at 0x80003100, text 1 of 2598496 bytes
at 0x8001F2C0) whose text is filled with the code of the guest programs, for measuring how long
the game-sized module takes to generate and build:

  Tools/recompiler/game-sized-dol.py OUT.dol build/guest/*.dol
  VELMORA_JOBS=8 /usr/bin/time -v Tools/recompile.sh OUT.dol game-sized.so

The code of a program is each run of its text sections' words with gaps of fewer than 64 zero
words; the runs are laid end to end and repeated until both sections are full."""
import struct
import sys

SECTIONS = [(0, 0x80003100, 9504), (1, 0x8001F2C0, 2598496)]


def code_runs(dol):
    runs = []
    for i in range(7):
        offset, size = struct.unpack_from(">I", dol, 4 * i)[0], struct.unpack_from(">I", dol, 0x90 + 4 * i)[0]
        if size == 0 or offset + size > len(dol):
            continue
        words = [dol[j:j + 4] for j in range(offset, offset + size - 3, 4)]
        run, gap = [], 0
        for word in words:
            if word == bytes(4):
                gap += 1
                if run:
                    run.append(word)
                if gap >= 64 and run:
                    runs.append(b"".join(run[:len(run) - gap]))
                    run = []
            else:
                gap = 0
                run.append(word)
        if run:
            runs.append(b"".join(run[:len(run) - gap]))
    return runs


def main():
    if len(sys.argv) < 3:
        print("usage: game-sized-dol.py OUT.dol PROGRAM.dol...", file=sys.stderr)
        return 2
    pool = b""
    for path in sys.argv[2:]:
        try:
            with open(path, "rb") as f:
                pool += b"".join(code_runs(f.read()))
        except OSError as e:
            print(f"game-sized-dol: {path}: {e.strerror}", file=sys.stderr)
            return 1
    if not pool:
        print("game-sized-dol: the programs hold no code", file=sys.stderr)
        return 1
    header, body = bytearray(0x100), bytearray()
    for slot, address, size in SECTIONS:
        struct.pack_into(">I", header, 4 * slot, 0x100 + len(body))
        struct.pack_into(">I", header, 0x48 + 4 * slot, address)
        struct.pack_into(">I", header, 0x90 + 4 * slot, size)
        text = pool * (size // len(pool) + 1)
        body += text[:size]
    struct.pack_into(">I", header, 0xE0, SECTIONS[0][1])
    with open(sys.argv[1], "wb") as f:
        f.write(header + body)
    print(f"game-sized-dol: {len(pool)} bytes of code from {len(sys.argv) - 2} programs")
    return 0


if __name__ == "__main__":
    sys.exit(main())
