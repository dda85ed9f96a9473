"""Savestate files read and written outside the program, with Debian's python3-lz4 and
python3-lzo, for the savestate tests.

  decode STATE PAYLOAD_OUT        prints the header fields, writes the decompressed payload
  legacy OUT COOKIE LENGTH TEXT   writes an LZO file whose old version header is
                                  (COOKIE, LENGTH) followed by TEXT
  legacy-short OUT                writes an LZO file whose data is too short for a version header
"""
import struct
import sys

import lz4.block
import lzo

MAX_BLOCK = 0x7E000000


def decode(path, out):
    with open(path, "rb") as f:
        data = f.read()
    (lzo_size,) = struct.unpack_from("<I", data, 8)
    (time,) = struct.unpack_from("<d", data, 16)
    cookie, length = struct.unpack_from("<II", data, 24)
    version = data[32 : 32 + length].decode()
    header_version, compression, extra, size = struct.unpack_from("<HHIQ", data, 32 + length)
    position = 48 + length
    payload = bytearray()
    blocks = 0
    while len(payload) < size:
        (block,) = struct.unpack_from("<I", data, position)
        position += 4
        capacity = min(size - len(payload), MAX_BLOCK)
        payload += lz4.block.decompress(data[position : position + block], uncompressed_size=capacity)
        position += block
        blocks += 1
    with open(out, "wb") as f:
        f.write(payload)
    zeros = data[6:8] + data[12:16] == bytes(6)
    print(data[0:6].decode(), int(zeros), lzo_size, f"{cookie:08X}", header_version, compression,
          extra, size, blocks, int(position == len(data)), f"{time:.0f}")
    print(version)


def legacy(out, old):
    chunk = lzo.compress(old, 1, False)
    header = b"DKVN35" + bytes(2) + struct.pack("<I", len(old)) + bytes(4) + struct.pack("<d", 0)
    with open(out, "wb") as f:
        f.write(header + struct.pack("<I", len(chunk)) + chunk)


def main():
    command = sys.argv[1]
    if command == "decode":
        decode(sys.argv[2], sys.argv[3])
    elif command == "legacy":
        text = sys.argv[5].encode()
        # The rest of an old payload follows the version header.
        legacy(sys.argv[2], struct.pack("<II", int(sys.argv[3], 0), int(sys.argv[4])) + text + bytes(64))
    elif command == "legacy-short":
        legacy(sys.argv[2], b"\x01\x02\x03\x04")


main()
