#!/usr/bin/env python3
"""Reads and edits the Vulkan pipeline cache file, written from its documented layout:

  header: u32 magic "DCAC", u16 key size, u16 value size, 40 bytes of build revision;
  one record: u32 data length L, u32 key, L bytes of data, u32 entry number;
  the data starts with the driver's header: u32 length, u32 version, u32 vendor ID,
  u32 device ID, 16 bytes of pipeline cache UUID.

  pipeline_cache_file.py FILE                    prints "name value" lines
  pipeline_cache_file.py FILE --vendor N         the same after changing one field in place
  (also --device N, --uuid-byte N, --revision-byte N, --truncate N)
"""
import struct
import sys


def describe(blob):
    fields = {"file_size": len(blob)}
    magic, key_size, value_size = struct.unpack_from("<IHH", blob, 0)
    fields.update(magic=hex(magic), key_size=key_size, value_size=value_size)
    fields["revision"] = blob[8:48].rstrip(b"\0").decode("ascii", "replace")
    if len(blob) >= 56:
        length, key = struct.unpack_from("<II", blob, 48)
        fields.update(data_length=length, key=key)
        if len(blob) >= 56 + 32:
            header_length, version, vendor, device = struct.unpack_from("<IIII", blob, 56)
            fields.update(header_length=header_length, header_version=version,
                          vendor=hex(vendor), device=hex(device), uuid=blob[72:88].hex())
        if len(blob) >= 56 + length + 4:
            (entry,) = struct.unpack_from("<I", blob, 56 + length)
            fields["entry_number"] = entry
            fields["trailing"] = len(blob) - (56 + length + 4)
    return fields


def main():
    path = sys.argv[1]
    blob = bytearray(open(path, "rb").read())
    args = sys.argv[2:]
    while args:
        option, value = args[0], int(args[1], 0)
        args = args[2:]
        if option == "--vendor":
            struct.pack_into("<I", blob, 64, value)
        elif option == "--device":
            struct.pack_into("<I", blob, 68, value)
        elif option == "--uuid-byte":
            blob[72 + value] ^= 0xFF
        elif option == "--revision-byte":
            blob[8 + value] ^= 0x01
        elif option == "--truncate":
            del blob[value:]
        else:
            sys.exit("unknown option " + option)
        open(path, "wb").write(blob)
    for name, value in describe(bytes(blob)).items():
        print(name, value)


main()
