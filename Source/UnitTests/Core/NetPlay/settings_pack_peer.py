#!/usr/bin/env python3
"""A second reader and writer of netplay's start-game settings pack, written from the field
table alone: every field's number and struct format. The tests give field n a value made from n
(value_of below), so that a field moved, dropped, doubled or given the wrong width shows.

  settings_pack_peer.py write PATH   writes such a pack
  settings_pack_peer.py check PATH   reads a pack, exit status 1 and a line per wrong field
"""
import struct
import sys

# (number, format). 's' is a 32-bit length and bytes; 'sram' the 68 raw bytes. Integers are
# big-endian, floats are the little-endian singles of the host.
TABLE = [
    (1, '>I'), (2, '?'), (3, '>i'), (4, '?'), (5, '?'), (6, '>i'), (7, '?'), (8, '?'),
    (9, '?'), (10, '?'), (11, '>I'), (12, '>I'), (13, '>i'), (14, '?'), (15, '?'), (16, '<f'),
    (17, '?'), (18, '<f'), (19, '>i'), (20, '>i'), (21, '>i'), (22, '>i'), (23, '>i'),
] + [(n, '>I') for n in range(24, 35)] + [
    (35, '?'), (36, '?'), (37, '?'), (38, '?'), (39, '?'), (40, '?'), (41, '?'), (42, '?'),
    (43, '>i'), (44, '?'), (45, '?'), (46, '?'), (47, '?'), (48, '?'), (49, '?'), (50, '?'),
    (51, '?'), (52, '?'), (53, '>i'), (54, '>i'), (55, '<f'), (56, '?'), (57, '?'), (58, '?'),
    (59, '?'), (60, '?'), (61, '?'), (62, '?'), (63, '>i'), (64, '?'), (65, '?'), (66, '?'),
    (67, '?'), (68, '>i'), (69, '>i'), (70, '?'), (71, '?'), (72, '?'), (73, '?'), (74, '<f'),
    (75, '?'), (76, '?'), (77, '>i'), (78, '?'), (79, '?'), (80, '?'), (81, '?'), (82, '?'),
    (83, '>Q'), (84, 's'), (85, '?'), (86, '?'), (87, '?'), (88, '?'), (89, 'sram'), (90, '>I'),
]
END_TAG = 0x43565336


def value_of(number, fmt):
    if number == 5:
        return False  # reserved: the host always sends false
    if number == 90:
        return END_TAG
    if fmt == '?':
        return number % 3 != 0
    if fmt == '>i':
        return -(number * 1000 + 7)
    if fmt == '>I':
        return number * 1000 + 7
    if fmt == '<f':
        return number + 0.25
    if fmt == '>Q':
        return (number << 40) | 5
    if fmt == 's':
        return 'R%d' % number
    return bytes((number + i) & 0xFF for i in range(68))


def write(path):
    out = bytearray()
    for number, fmt in TABLE:
        value = value_of(number, fmt)
        if fmt == 's':
            out += struct.pack('>I', len(value)) + value.encode()
        elif fmt == 'sram':
            out += value
        else:
            out += struct.pack(fmt, value)
    with open(path, 'wb') as f:
        f.write(out)


def check(path):
    data = open(path, 'rb').read()
    pos = 0
    wrong = []
    for number, fmt in TABLE:
        if fmt == 's':
            (length,) = struct.unpack_from('>I', data, pos)
            value = data[pos + 4:pos + 4 + length].decode()
            pos += 4 + length
        elif fmt == 'sram':
            value = data[pos:pos + 68]
            pos += 68
        else:
            (value,) = struct.unpack_from(fmt, data, pos)
            pos += struct.calcsize(fmt)
        if value != value_of(number, fmt):
            wrong.append('field %d: %r, expected %r' % (number, value, value_of(number, fmt)))
    if pos != len(data):
        wrong.append('%d bytes after the end tag' % (len(data) - pos))
    for line in wrong:
        print(line)
    return 1 if wrong else 0


if __name__ == '__main__':
    mode, path = sys.argv[1], sys.argv[2]
    if mode == 'write':
        write(path)
        sys.exit(0)
    sys.exit(check(path))
