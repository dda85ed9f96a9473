#!/usr/bin/python3
"""JVS frames built and read from the JVS framing alone: sync 0xE0, then destination, length and
the length bytes ending in the checksum (the 8-bit sum of destination, length and the bytes
between); after the sync, 0xD0 and 0xE0 travel as 0xD0 followed by the value minus one.

Each line of standard input is one job; its result goes to standard output as one line. Fields
are hex; "-" is an empty byte string.

  req DEST PAYLOAD        a request frame with its checksum, escaped
  bad DEST PAYLOAD        the same with a checksum one too high
  parse BYTES             the answer frames in the bytes, each "DEST STATUS REPORTS" joined by
                          " | ", where REPORTS are the bytes between status and checksum; a frame
                          that breaks the framing gives "error ..." instead
"""
import sys

SYNC, ESCAPE = 0xE0, 0xD0


def field(text):
    return b"" if text == "-" else bytes.fromhex(text)


def escape(data):
    out = bytearray()
    for byte in data:
        if byte in (SYNC, ESCAPE):
            out += bytes([ESCAPE, byte - 1])
        else:
            out.append(byte)
    return bytes(out)


def build(dest, payload, skew=0):
    body = bytes([int(dest, 16), len(field(payload)) + 1]) + field(payload)
    return bytes([SYNC]) + escape(body + bytes([(sum(body) + skew) & 0xFF]))


def req(dest, payload):
    return build(dest, payload).hex()


def bad(dest, payload):
    return build(dest, payload, 1).hex()


def parse(data):
    data = field(data)
    frames, i = [], 0
    while i < len(data):
        if data[i] != SYNC:
            return "error no sync at %d" % i
        i += 1
        plain = bytearray()
        while i < len(data) and data[i] != SYNC:
            if data[i] == ESCAPE:
                if i + 1 >= len(data):
                    return "error cut escape"
                plain.append(data[i + 1] + 1)
                i += 2
            else:
                plain.append(data[i])
                i += 1
        if len(plain) < 3:
            frames.append("short " + (plain.hex() or "-"))
            continue
        dest, length = plain[0], plain[1]
        if length != len(plain) - 2:
            return "error length %d for %d bytes" % (length, len(plain) - 2)
        if sum(plain[:-1]) & 0xFF != plain[-1]:
            return "error checksum"
        frames.append("%02x %02x %s" % (dest, plain[2], plain[3:-1].hex() or "-"))
    return " | ".join(frames) if frames else "-"


KINDS = {"req": req, "bad": bad, "parse": parse}

for line in sys.stdin:
    words = line.split()
    if words:
        print(KINDS[words[0]](*words[1:]))
