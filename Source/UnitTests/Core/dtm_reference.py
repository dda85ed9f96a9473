"""Input movie files (.dtm) read and written outside the program, for the movie file tests.

  dump FILE ROUND   prints the header's fields, one "name=value" a line, then walks the input
                    stream as repeated rounds of polls (ROUND: a letter a poll, P for a pad record,
                    W for a Wii Remote record) and prints each record; exits with 1 when a record
                    is malformed or the stream does not end on a record boundary
  write FILE        writes the movie that the tests expect to read back (see write())
  dsp-hash FILE N   prints the Adler-32 of the first N bytes of a DSP ROM image as the DSP holds
                    them (16-bit words byte-swapped), a missing or short image counting as zeros
"""
import os
import struct
import sys
import zlib

SIGNATURE = 0x1A4D5444
HEADER_SIZE = 256

# (name, offset, struct format); texts are printed up to their first zero byte.
FIELDS = [
    ("signature", 0, "<I"), ("game_id", 4, "6s"), ("is_wii", 10, "B"), ("controllers", 11, "B"),
    ("from_savestate", 12, "B"), ("frame_count", 13, "<Q"), ("input_count", 21, "<Q"),
    ("lag_count", 29, "<Q"), ("reserved_37", 37, "<Q"), ("rerecord_count", 45, "<I"),
    ("author", 49, "32s"), ("video_backend", 81, "16s"), ("reserved_97", 97, "16s"),
    ("md5", 113, "16s"), ("start_time", 129, "<Q"), ("settings_saved", 137, "B"),
    ("byte_138", 138, "B"), ("dual_core", 139, "B"), ("progressive", 140, "B"),
    ("dsp_hle", 141, "B"), ("fast_disc", 142, "B"), ("cpu_core", 143, "B"),
    ("efb_access", 144, "B"), ("byte_145", 145, "B"), ("efb_to_texture", 146, "B"),
    ("byte_147", 147, "B"), ("efb_format_changes", 148, "B"), ("immediate_xfb", 149, "B"),
    ("xfb_to_texture", 150, "B"), ("memory_cards", 151, "B"), ("clear_save", 152, "B"),
    ("bongo", 153, "B"), ("sync_gpu", 154, "B"), ("netplay", 155, "B"), ("pal60", 156, "B"),
    ("language", 157, "B"), ("byte_158", 158, "B"), ("follow_branch", 159, "B"),
    ("fma", 160, "B"), ("gba", 161, "B"), ("aspect_ratio", 162, "B"), ("sensor_bar", 163, "B"),
    ("reserved_164", 164, "5s"), ("disc_change", 169, "40s"), ("revision", 209, "20s"),
    ("dsp_irom", 229, "<I"), ("dsp_coef", 233, "<I"), ("tick_count", 237, "<Q"),
    ("reserved_245", 245, "11s"),
]
TEXTS = {"game_id", "author", "video_backend", "disc_change"}
EXTENSION_SIZES = [0, 6, 6, 6, 5, 6, 6, 6, 1, 4]
# Core button masks in the order of the two stored bytes' bits.
BUTTONS = [[0x0800, 0x0400, 0x0010, 0x1000, 0x0200, 0x0100, 0x8000], [0x0008, 0x0004, 0x0001, 0x0002]]
NEUTRAL_ACC = (512, 512, 616)
ABSENT_POINT = (0xFFFF, 0xFFFF, 0xFF)


def field_text(name, value):
    if name in TEXTS:
        return value.split(b"\0", 1)[0].decode("latin-1")
    if isinstance(value, bytes):
        return value.hex()
    return str(value)


def record_size(header):
    size = 1
    if header & 1:
        size += 2
    if header & 2:
        size += 3 if header & 1 else 4
    if header & 4:
        size += 12
    if header & 8:
        size += 6
    return size + EXTENSION_SIZES[header >> 4]


def decode_wiimote(data):
    """The state a record holds, as the text the tests compare."""
    header = data[0]
    n = 1
    buttons = 0
    acc = NEUTRAL_ACC
    ir = [ABSENT_POINT] * 4
    mp = None
    if header & 1:
        for byte, masks in enumerate(BUTTONS):
            for bit, mask in enumerate(masks):
                if data[n + byte] & (1 << bit):
                    buttons |= mask
        n += 2
    if header & 2:
        if header & 1:
            low = data[2]
        else:
            low = data[n]
            n += 1
        y1 = (low >> 6) & 1
        z1 = (low >> 7) & 1
        acc = (data[n] << 2 | (low >> 4) & 3, data[n + 1] << 2 | y1 << 1 | y1,
               data[n + 2] << 2 | z1 << 1 | z1)
        n += 3
    if header & 4:
        ir = []
        for _ in range(4):
            x = data[n] | ((data[n + 2] >> 4) & 3) << 8
            y = data[n + 1] | ((data[n + 2] >> 6) & 3) << 8
            ir.append((x, y, data[n + 2] & 0xF))
            n += 3
    if header & 8:
        mp = []
        for _ in range(3):
            mp.append((data[n] | (data[n + 1] & 0x3F) << 8, data[n + 1] >> 7))
            n += 2
    extension = header >> 4
    ext_data = data[n:n + EXTENSION_SIZES[extension]]
    text = f"buttons={buttons:04x} acc={acc[0]},{acc[1]},{acc[2]} ir="
    text += ";".join(f"{x},{y},{s}" for x, y, s in ir)
    text += " mp=" + ("none" if mp is None else ";".join(f"{g},{s}" for g, s in mp))
    return text + f" ext={extension}:{ext_data.hex()}"


def encode_wiimote(buttons=0, acc=NEUTRAL_ACC, ir=None, mp=None, extension=0, ext_data=b""):
    """A record's length byte and data, built from the file format's rules."""
    ir = ir or [ABSENT_POINT] * 4
    header = extension << 4
    out = bytearray([0])
    if buttons & 0x9F1F:
        header |= 1
        pair = [0, 0]
        for byte, masks in enumerate(BUTTONS):
            for bit, mask in enumerate(masks):
                if buttons & mask:
                    pair[byte] |= 1 << bit
        out += bytes(pair)
    if tuple(acc) != NEUTRAL_ACC:
        header |= 2
        x, y, z = acc
        low = (x & 3) << 4 | ((y >> 1) & 1) << 6 | ((z >> 1) & 1) << 7
        if header & 1:
            out[2] |= low
        else:
            out.append(low)
        out += bytes([(x >> 2) & 0xFF, (y >> 2) & 0xFF, (z >> 2) & 0xFF])
    if any(tuple(p) != ABSENT_POINT for p in ir):
        header |= 4
        for x, y, s in ir:
            out += bytes([x & 0xFF, y & 0xFF, (s & 0xF) | ((x >> 8) & 3) << 4 | ((y >> 8) & 3) << 6])
    if mp is not None:
        header |= 8
        for gyro, slow in mp:
            out += bytes([gyro & 0xFF, (gyro >> 8) & 0x3F | (0x80 if slow else 0)])
    out += ext_data
    out[0] = header
    return bytes([len(out)]) + bytes(out)


def dump(path, round_text):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < HEADER_SIZE:
        print(f"short header: {len(data)} bytes")
        return 1
    for name, offset, fmt in FIELDS:
        (value,) = struct.unpack_from(fmt, data, offset)
        print(f"{name}={field_text(name, value)}")
    stream = data[HEADER_SIZE:]
    position = 0
    index = 0
    while position < len(stream):
        for kind in round_text:
            if position == len(stream):
                break
            if kind == "P":
                if len(stream) - position < 8:
                    print(f"record {index}: pad record cut short at {position}")
                    return 1
                print(f"record {index} P {stream[position:position + 8].hex()}")
                position += 8
            else:
                length = stream[position]
                data_bytes = stream[position + 1:position + 1 + length]
                if not 1 <= length <= 30 or len(data_bytes) != length:
                    print(f"record {index}: bad Wii Remote length {length} at {position}")
                    return 1
                if data_bytes[0] >= 0xA0 or record_size(data_bytes[0]) != length:
                    print(f"record {index}: length {length} disagrees with header {data_bytes[0]:#x}")
                    return 1
                print(f"record {index} W {length} {decode_wiimote(data_bytes)}")
                position += 1 + length
            index += 1
    print(f"records={index}")
    return 0


def write(path):
    """A Wii movie of Wii Remote 1 and GameCube port 2: two rounds of a pad poll and an update."""
    header = bytearray(HEADER_SIZE)
    struct.pack_into("<I6sBBB", header, 0, SIGNATURE, b"DKVN35", 1, 0x12, 1)
    struct.pack_into("<QQQ", header, 13, 1200, 2400, 7)
    struct.pack_into("<I", header, 45, 42)
    header[49:49 + 6] = b"python"
    header[81:81 + 6] = b"Vulkan"
    header[113:129] = bytes(range(16))
    struct.pack_into("<Q", header, 129, 1700000000)
    header[137:164] = bytes([1, 1, 1, 0, 1, 0, 6, 1, 1, 1, 0, 1, 0, 1, 3, 1, 0, 0, 0, 1, 4, 0,
                             1, 0, 0, 1, 2])
    header[169:209] = b"D" * 40
    header[209:229] = bytes.fromhex("00112233445566778899aabbccddeeff01234567")
    struct.pack_into("<IIQ", header, 229, 0x11223344, 0x55667788, 486000000)
    stream = bytearray()
    stream += bytes([0x02, 0x40, 0, 255, 128, 128, 128, 128])
    stream += encode_wiimote()
    stream += bytes([0x00, 0x41, 100, 0, 255, 0, 30, 200])
    stream += encode_wiimote(buttons=0x0801, acc=(513, 514, 700), ir=[(100, 200, 3)] + [ABSENT_POINT] * 3,
                             mp=[(0x3FFF, 1), (0, 0), (0x1234, 1)], extension=1,
                             ext_data=bytes([128, 255, 1, 2, 3, 0xFC]))
    with open(path, "wb") as f:
        f.write(header + stream)
    return 0


def dsp_hash(path, size):
    image = b""
    if os.path.exists(path):
        with open(path, "rb") as f:
            image = f.read(size)
    image = bytearray(image.ljust(size, b"\0"))
    image[0::2], image[1::2] = image[1::2], image[0::2]
    print(f"{zlib.adler32(bytes(image)):08x}")
    return 0


def main():
    if sys.argv[1] == "dsp-hash":
        return dsp_hash(sys.argv[2], int(sys.argv[3]))
    if sys.argv[1] == "dump":
        return dump(sys.argv[2], sys.argv[3])
    if sys.argv[1] == "write":
        return write(sys.argv[2])
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
