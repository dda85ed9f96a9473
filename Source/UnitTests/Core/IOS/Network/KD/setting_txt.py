#!/usr/bin/python3
# Writes the console's 256-byte "setting.txt" holding the given KEY=VALUE lines.
#
# Usage: setting_txt.py OUT [KEY=VALUE ...]
# Each byte of the text (lines ending in "\r\n", zeros after them) is XORed with the low byte of
# a 32-bit key that starts at 0x73B5DBFA and turns left by one bit after every byte: the reading
# side's decoding run backwards, which is the same operation.
import sys

SIZE = 256
KEY = 0x73B5DBFA


def encode(text):
    key = KEY
    out = bytearray()
    for byte in text.ljust(SIZE, b"\0")[:SIZE]:
        out.append(byte ^ (key & 0xFF))
        key = ((key << 1) | (key >> 31)) & 0xFFFFFFFF
    return bytes(out)


if __name__ == "__main__":
    text = b"".join(line.encode() + b"\r\n" for line in sys.argv[2:])
    if len(text) > SIZE:
        sys.exit("the lines do not fit")
    with open(sys.argv[1], "wb") as f:
        f.write(encode(text))
