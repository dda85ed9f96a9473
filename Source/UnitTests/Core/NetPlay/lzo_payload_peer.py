#!/usr/bin/env python3
"""A second reader and writer of netplay's compressed payloads, on python3-lzo: a 64-bit
big-endian total, then LZO1X-1 pieces of 65536 input bytes, each after its 32-bit big-endian
compressed length, and a 32-bit 0 after the last.

  lzo_payload_peer.py check PAYLOAD ORIGINAL   prints the pieces' sizes; status 1 when wrong
  lzo_payload_peer.py write ORIGINAL PAYLOAD   writes the payload of ORIGINAL
"""
import struct
import sys

import lzo

PIECE = 65536


def check(payload_path, original_path):
    data = open(payload_path, 'rb').read()
    original = open(original_path, 'rb').read()
    (total,) = struct.unpack_from('>Q', data, 0)
    if total != len(original):
        print('total %d, expected %d' % (total, len(original)))
        return 1
    pos = 8
    pieces = []
    if total:
        while True:
            (length,) = struct.unpack_from('>I', data, pos)
            pos += 4
            if length == 0:
                break
            pieces.append(lzo.decompress(data[pos:pos + length], False, PIECE))
            pos += length
    print(' '.join(str(len(p)) for p in pieces))
    if pos != len(data):
        print('%d bytes after the payload' % (len(data) - pos))
        return 1
    if any(len(p) != PIECE for p in pieces[:-1]) or b''.join(pieces) != original:
        print('pieces differ from the original')
        return 1
    return 0


def write(original_path, payload_path):
    original = open(original_path, 'rb').read()
    out = bytearray(struct.pack('>Q', len(original)))
    if original:
        for start in range(0, len(original), PIECE):
            piece = lzo.compress(original[start:start + PIECE], 1, False)
            out += struct.pack('>I', len(piece)) + piece
        out += struct.pack('>I', 0)
    open(payload_path, 'wb').write(out)
    return 0


if __name__ == '__main__':
    if sys.argv[1] == 'check':
        sys.exit(check(sys.argv[2], sys.argv[3]))
    sys.exit(write(sys.argv[2], sys.argv[3]))
