#!/usr/bin/env python3
"""Makes VFF images from real FAT volumes (mkfs.fat, mtools) and turns them back, from the
documented VFF layout, independently of the C++ code.

  vff_images.py make KIND IMAGE VFF [OP...]   formats IMAGE, applies the OPs, writes VFF
  vff_images.py back VFF IMAGE OUT            OUT: IMAGE's boot sector, then the VFF's volume

KIND is fat12 (1 MiB) or fat16 (16 MiB), both with cluster field 32 (512-byte clusters). OPs:
  mkdir:NAME             mmd
  put:NAME:HOSTFILE      mcopy the host file in
  del:NAME               mdel
  fat:CLUSTER:VALUE      sets a FAT entry in both copies (damage)
  entry:NAME83:CLUSTER   sets the first cluster of a root entry, NAME83 as 11 characters
The volume is laid out as the VFF header gives it (first FAT at sector 1, two FATs, 128 root
entries, data after them); where mkfs.fat picks another FAT size, the boot sector and the FATs
are rewritten to that layout and fsck.fat checks the result before files go in.
"""
import os
import struct
import subprocess
import sys

SECTOR = 512
HEADER = 32
CLUSTER_FIELD = 32
KINDS = {
    "fat12": (1 << 20, ["-F", "12", "-R", "1", "-r", "128", "-s", "1", "-f", "2"]),
    "fat16": (16 << 20, ["-F", "16", "-R", "1", "-r", "128", "-s", "1"]),
}
ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLS_NO_VFAT="0")


def geometry(volume_size, cluster_field):
    """(bits, fat sectors, root sector, data sector) as the VFF header gives them."""
    cs = cluster_field * 16
    n = volume_size // cs
    if n < 4085:
        bits, fat = 12, cs + 3 * ((n + 1) // 2) - 1
    elif n < 65525:
        bits, fat = 16, cs - 1 + 2 * n
    else:
        raise ValueError("not FAT12 or FAT16")
    fsize = (fat - fat % cs) // SECTOR
    return bits, fsize, 2 * fsize + 1, 2 * fsize + 9


def run(*command):
    subprocess.run(command, check=True, env=ENV, stdout=subprocess.DEVNULL)


def set_fat_entry(image, bits, fsize, cluster, value):
    for copy in range(2):
        base = SECTOR + copy * fsize * SECTOR
        if bits == 16:
            struct.pack_into("<H", image, base + cluster * 2, value & 0xFFFF)
            continue
        at = base + cluster * 3 // 2
        pair = struct.unpack_from("<H", image, at)[0]
        if cluster & 1:
            pair = (pair & 0x000F) | (value & 0xFFF) << 4
        else:
            pair = (pair & 0xF000) | (value & 0xFFF)
        struct.pack_into("<H", image, at, pair)


def make(kind, image_path, vff_path, ops):
    volume_size, options = KINDS[kind]
    if os.path.exists(image_path):
        os.remove(image_path)
    run("mkfs.fat", "-C", *options, image_path, str(volume_size // 1024))
    bits, fsize, root, data = geometry(volume_size, CLUSTER_FIELD)
    with open(image_path, "rb") as f:
        image = bytearray(f.read())
    if struct.unpack_from("<H", image, 0x16)[0] != fsize:
        # A fresh volume: boot sector with the header's FAT size, two empty FATs, empty root.
        boot = image[:SECTOR]
        struct.pack_into("<H", boot, 0x16, fsize)
        image = bytearray(volume_size)
        image[:SECTOR] = boot
        media = boot[0x15]
        for copy in range(2):
            head = SECTOR + copy * fsize * SECTOR
            if bits == 12:
                image[head:head + 3] = bytes([media, 0xFF, 0xFF])
            else:
                image[head:head + 4] = bytes([media, 0xFF, 0xFF, 0xFF])
        with open(image_path, "wb") as f:
            f.write(image)
        run("fsck.fat", "-n", image_path)
    assert struct.unpack_from("<H", image, 0x0E)[0] == 1 and image[0x10] == 2
    assert struct.unpack_from("<H", image, 0x11)[0] == 128
    for op in ops:
        verb, _, rest = op.partition(":")
        if verb == "mkdir":
            run("mmd", "-i", image_path, "::" + rest)
        elif verb == "put":
            name, host = rest.split(":", 1)
            run("mcopy", "-i", image_path, host, "::" + name)
        elif verb == "del":
            run("mdel", "-i", image_path, "::" + rest)
        elif verb in ("fat", "entry"):
            with open(image_path, "rb") as f:
                image = bytearray(f.read())
            if verb == "fat":
                cluster, value = (int(x, 0) for x in rest.split(":"))
                set_fat_entry(image, bits, fsize, cluster, value)
            else:
                name, cluster = rest.split(":")
                name = name.encode().ljust(11)
                for at in range(root * SECTOR, data * SECTOR, 32):
                    if image[at:at + 11] == name:
                        struct.pack_into("<H", image, at + 26, int(cluster, 0) & 0xFFFF)
            with open(image_path, "wb") as f:
                f.write(image)
        else:
            raise ValueError("unknown op " + op)
    with open(image_path, "rb") as f:
        image = f.read()
    header = struct.pack(">4sHHIH18s", b"VFF ", 0xFEFF, 0x100, volume_size, CLUSTER_FIELD, b"")
    assert len(header) == HEADER
    with open(vff_path, "wb") as f:
        f.write(header + image[SECTOR:])


def back(vff_path, image_path, out_path):
    with open(vff_path, "rb") as f:
        vff = f.read()
    with open(image_path, "rb") as f:
        boot = f.read(SECTOR)
    volume_size = struct.unpack_from(">I", vff, 8)[0]
    out = boot + vff[HEADER:]
    with open(out_path, "wb") as f:
        f.write(out.ljust(volume_size, b"\0"))


def main(argv):
    if len(argv) >= 4 and argv[1] == "make":
        make(argv[2], argv[3], argv[4], argv[5:])
    elif len(argv) == 5 and argv[1] == "back":
        back(argv[2], argv[3], argv[4])
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
