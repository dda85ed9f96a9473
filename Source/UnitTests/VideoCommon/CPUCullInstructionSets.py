#!/usr/bin/env python3
"""Checks that each culling kernel file holds no instruction beyond its own instruction set.

Arguments: objdump, then object files; those named CPUCull<set>.cpp.o are disassembled."""
import re
import subprocess
import sys

SSE3 = {"haddps", "haddpd", "hsubps", "hsubpd", "addsubps", "addsubpd", "movshdup", "movsldup",
        "movddup", "lddqu", "fisttp", "monitor", "mwait"}
SSSE3 = {"pshufb", "phaddw", "phaddd", "phaddsw", "phsubw", "phsubd", "phsubsw", "pabsb", "pabsw",
         "pabsd", "palignr", "pmaddubsw", "pmulhrsw", "psignb", "psignw", "psignd"}
SSE41 = {"dpps", "dppd", "blendps", "blendpd", "blendvps", "blendvpd", "pblendvb", "pblendw",
         "insertps", "extractps", "pextrb", "pextrd", "pextrq", "pinsrb", "pinsrd", "pinsrq",
         "pminsb", "pminsd", "pminuw", "pminud", "pmaxsb", "pmaxsd", "pmaxuw", "pmaxud", "pmulld",
         "pmuldq", "ptest", "roundps", "roundpd", "roundss", "roundsd", "packusdw", "pcmpeqq",
         "phminposuw", "mpsadbw", "movntdqa"}
SSE41_PREFIXES = ("pmovsx", "pmovzx")
SSE42 = {"pcmpgtq", "pcmpestri", "pcmpestrm", "pcmpistri", "pcmpistrm", "crc32", "popcnt"}
FMA_PREFIXES = ("vfmadd", "vfmsub", "vfnmadd", "vfnmsub")
AVX2 = {"vpbroadcastb", "vpbroadcastw", "vpbroadcastd", "vpbroadcastq", "vbroadcasti128",
        "vperm2i128", "vpermd", "vpermps", "vpermq", "vpermpd", "vinserti128", "vextracti128",
        "vpmaskmovd", "vpmaskmovq", "vpsllvd", "vpsllvq", "vpsrlvd", "vpsrlvq", "vpsravd",
        "vpblendd"}
# Float permutes of AVX itself; other "vp" instructions on 256-bit registers are AVX2's.
AVX_PERMUTES = ("vpermilps", "vpermilpd", "vperm2f128")


def level(mnemonic, operands):
    """The lowest set (0 SSE2, 1 SSE3, 2 SSE4.1, 3 AVX, 4 FMA, 5 beyond) with this instruction."""
    base = mnemonic.rstrip("lqwb") if mnemonic.startswith(("crc32", "popcnt")) else mnemonic
    if mnemonic in AVX2 or mnemonic.startswith(("vgather", "vpgather")) or (
            mnemonic.startswith("vp") and not mnemonic.startswith(AVX_PERMUTES)
            and "%ymm" in operands):
        return 5
    if mnemonic.startswith(FMA_PREFIXES):
        return 4
    if mnemonic.startswith("v") or "%ymm" in operands:
        return 3
    if base in SSE42:
        return 3  # every processor with AVX has SSE4.2
    if mnemonic in SSE41 or mnemonic.startswith(SSE41_PREFIXES) or mnemonic in SSSE3:
        return 2
    if mnemonic in SSE3:
        return 1
    return 0


ALLOWED = {"SSE2": 0, "SSE3": 1, "SSE41": 2, "AVX": 3, "FMA": 4}


def main():
    objdump, objects = sys.argv[1], sys.argv[2:]
    checked = 0
    failures = []
    for path in objects:
        match = re.search(r"CPUCull(SSE2|SSE3|SSE41|AVX|FMA)\.cpp\.o$", path)
        if not match:
            continue
        allowed = ALLOWED[match.group(1)]
        checked += 1
        text = subprocess.run([objdump, "-d", "--no-show-raw-insn", path], check=True,
                              capture_output=True, text=True).stdout
        for line in text.splitlines():
            parts = line.split("\t")
            if len(parts) < 2 or not parts[0].strip().endswith(":"):
                continue
            fields = parts[1].split(None, 1)
            if not fields:
                continue
            mnemonic = fields[0]
            operands = fields[1] if len(fields) > 1 else ""
            if level(mnemonic, operands) > allowed:
                failures.append(f"{match.group(1)}: {line.strip()}")
    if checked != len(ALLOWED):
        print(f"found {checked} of {len(ALLOWED)} kernel objects")
        return 1
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
