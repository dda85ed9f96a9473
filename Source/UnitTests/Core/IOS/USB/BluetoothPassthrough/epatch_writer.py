#!/usr/bin/python3
"""Writes Realtek EPATCH firmware files for the firmware loader's tests, and what the chip must
receive for each: the patch for its ROM version with the firmware version and the configuration
appended, or nothing when the file is refused.

usage: epatch_writer.py OUTPUT_FOLDER

For each case NAME the folder gets NAME.bin (the firmware file), NAME.config (its configuration
file) and NAME.expected (the bytes to upload, empty when refused); cases.txt lists one case a
line: name, LMP subversion and ROM version (hexadecimal).
"""

import os
import struct
import sys

SIGNATURE = b"Realtech"
EXTENSION_SIGNATURE = bytes([0x51, 0x04, 0xFD, 0x77])
PROJECTS = {1: 0x8723, 2: 0x8821, 3: 0x8761, 8: 0x8822, 9: 0x8723, 10: 0x8821, 13: 0x8822,
            14: 0x8761, 18: 0x8852, 20: 0x8852, 25: 0x8852, 36: 0x8851, 44: 0x8922, 47: 0x8852}


def epatch(patches, version=0x11223344, project_id=14, signature=SIGNATURE,
           extension=None, lengths=None, offsets=None):
    """patches: list of (chip id, bytes). The patches follow the header; lengths and offsets
    may be forced to test the reader."""
    count = len(patches)
    header_size = 14 + 8 * count
    body = b""
    real_offsets = []
    for _, data in patches:
        real_offsets.append(header_size + len(body))
        body += data
    lengths = lengths if lengths is not None else [len(data) for _, data in patches]
    offsets = offsets if offsets is not None else real_offsets
    out = signature + struct.pack("<IH", version, count)
    out += b"".join(struct.pack("<H", chip) for chip, _ in patches)
    out += b"".join(struct.pack("<H", length) for length in lengths)
    out += b"".join(struct.pack("<I", offset) for offset in offsets)
    out += body
    if extension is None:
        # The list is read backwards from its signature: data, length, opcode.
        extension = bytes([0xFF, 0x00, 0xFF]) + bytes([project_id, 0x01, 0x00])
    return out + extension + EXTENSION_SIGNATURE


def model(firmware, config, lmp_subversion, rom_version):
    """The bytes a correct loader uploads, or b"" when it must refuse the file."""
    if len(firmware) < 14 or firmware[:8] != SIGNATURE:
        return b""
    version, count = struct.unpack_from("<IH", firmware, 8)
    if firmware[-4:] != EXTENSION_SIGNATURE:
        return b""
    position = len(firmware) - 4
    project = -1
    while position >= 17:
        opcode, length = firmware[position - 1], firmware[position - 2]
        if opcode == 0xFF:
            break
        if length == 0:
            return b""
        if opcode == 0x00 and length == 1:
            project = firmware[position - 3]
            break
        position -= length + 3
    if PROJECTS.get(project) != lmp_subversion:
        return b""
    if len(firmware) < 14 + 8 * count:
        return b""
    for i in range(count):
        chip = struct.unpack_from("<H", firmware, 14 + 2 * i)[0]
        if chip != rom_version + 1:
            continue
        length = struct.unpack_from("<H", firmware, 14 + 2 * count + 2 * i)[0]
        offset = struct.unpack_from("<I", firmware, 14 + 4 * count + 4 * i)[0]
        if length < 4 or offset + length > len(firmware):
            return b""
        return firmware[offset:offset + length - 4] + struct.pack("<I", version) + config
    return b""


def patch_bytes(seed, size):
    return bytes((seed * 7 + i * 13) & 0xFF for i in range(size))


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    config = bytes([0x55, 0xAB, 0x23, 0x87, 0x01, 0x02, 0x03])
    one = [(1, patch_bytes(1, 40))]
    two = [(1, patch_bytes(1, 40)), (2, patch_bytes(2, 300))]
    cases = [
        ("one_chip", epatch(one), config, 0x8761, 0),
        ("two_chips", epatch(two), config, 0x8761, 1),
        ("two_chips_first", epatch(two), b"", 0x8761, 0),
        ("chip_missing", epatch(two), config, 0x8761, 5),
        ("version_2", b"RTBTCore" + epatch(one)[8:], config, 0x8761, 0),
        ("bad_signature", b"Realtekk" + epatch(one)[8:], config, 0x8761, 0),
        ("bad_extension", epatch(one)[:-1] + b"\x00", config, 0x8761, 0),
        ("other_project", epatch(one, project_id=8), config, 0x8761, 0),
        ("no_project", epatch(one, extension=bytes([0xFF, 0x00, 0xFF])), config, 0x8761, 0),
        ("zero_length_instruction", epatch(one, extension=bytes([0x00, 0x00, 0x05])), config,
         0x8761, 0),
        ("past_the_file", epatch(one, offsets=[0xFFFFFFF0]), config, 0x8761, 0),
        ("length_past_the_file", epatch(one, lengths=[0xFFFF]), config, 0x8761, 0),
        ("patch_below_4", epatch(one, lengths=[3]), config, 0x8761, 0),
        ("count_past_the_file", SIGNATURE + struct.pack("<IH", 1, 0xFFFF) + bytes(
            [14, 1, 0]) + EXTENSION_SIGNATURE, config, 0x8761, 0),
        ("undersized", SIGNATURE + b"\x01\x02", config, 0x8761, 0),
    ]
    with open(os.path.join(folder, "cases.txt"), "w") as listing:
        for name, firmware, cfg, subversion, rom in cases:
            with open(os.path.join(folder, name + ".bin"), "wb") as f:
                f.write(firmware)
            with open(os.path.join(folder, name + ".config"), "wb") as f:
                f.write(cfg)
            with open(os.path.join(folder, name + ".expected"), "wb") as f:
                f.write(model(firmware, cfg, subversion, rom))
            listing.write("%s %x %x\n" % (name, subversion, rom))


if __name__ == "__main__":
    main()
