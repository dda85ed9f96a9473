#!/usr/bin/python3
"""Frames of the Triforce serial devices, built from the protocol rules alone.

Each line of standard input describes one frame; the frame goes to standard output as one line
of hex. Fields are hex; "-" is an empty byte string.

  mag CMD DATA                  command packet to the magnetic card reader
  magstatus CMD R P S DATA      the reader's status reply
  ic CMD PAYLOAD                request frame to the IC card reader
  icreply CMD STATUS PAYLOAD    the IC card reader's reply
"""
import sys
from functools import reduce


def xor(data):
    return reduce(lambda a, b: a ^ b, data, 0)


def field(text):
    return b"" if text == "-" else bytes.fromhex(text)


def mag(cmd, data):
    # Command byte, three bytes the reader ignores, the data, ETX; LEN XOR the body is 0.
    body = bytes([int(cmd, 16), 0, 0, 0]) + field(data) + b"\x03"
    length = len(body) + 1
    return bytes([0x02, length]) + body + bytes([length ^ xor(body)])


def magstatus(cmd, r, p, s, data):
    payload = field(data)
    header = bytes([(len(payload) + 6) % 256, int(cmd, 16), int(r, 16), int(p, 16), int(s, 16)])
    return b"\x02" + header + payload + b"\x03" + bytes([xor(header + payload + b"\x03")])


def ic(cmd, payload):
    data = field(payload)
    frame = bytes([0x00, int(cmd, 16), len(data) >> 8, len(data) & 0xFF]) + data
    return frame + bytes([xor(frame)])


def icreply(cmd, status, payload):
    data = field(payload)
    size = len(data) + 2
    value = int(status, 16)
    frame = bytes([0x10, int(cmd, 16), size >> 8, size & 0xFF, value >> 8, value & 0xFF]) + data
    return frame + bytes([xor(frame)])


KINDS = {"mag": mag, "magstatus": magstatus, "ic": ic, "icreply": icreply}

for line in sys.stdin:
    words = line.split()
    if words:
        print(KINDS[words[0]](*words[1:]).hex())
