#!/usr/bin/env bash
# Builds the demo's main.dol, demo.elf, DKVN35.map and apploader.elf into OUT.
# Usage: build-demo.sh GCC NM PYTHON ELF2DOL SRC OUT
# The outputs depend on the sources alone: the build runs inside SRC with relative paths and
# the prefix map keeps the folder's name out of the objects.
set -euo pipefail
gcc=$1 nm=$2 python=$3 elf2dol=$4 src=$5 out=$6
mkdir -p "$out"
out=$(cd "$out" && pwd)
elf2dol=$(cd "$(dirname "$elf2dol")" && pwd)/$(basename "$elf2dol")
cd "$src"
flags=(-O2 -nostdlib -ffreestanding -fno-builtin -fno-pic -mno-sdata -mcpu=750
       -fno-asynchronous-unwind-tables -Wall -Wextra -Werror "-ffile-prefix-map=$PWD=."
       -Wl,--build-id=none -Wl,--no-warn-rwx-segments -static)
"$gcc" "${flags[@]}" -mhard-float -Wa,-m750cl -I. -T demo.ld -o "$out/demo.elf" \
  crt0.S vectors.S main.c results.c report.c interrupts.c video.c gx.c scene.c copies.c efbaccess.c textures.c effects.c pad.c \
  exi.c card.c dsp.c dvd.c math.c lib/cache.c -lgcc
"$python" "$elf2dol" "$out/demo.elf" "$out/main.dol"
"$python" make-map.py "$nm" "$out/demo.elf" "$out/DKVN35.map"
"$gcc" "${flags[@]}" -msoft-float -T apploader/apploader.ld -o "$out/apploader.elf" \
  apploader/apploader.c
