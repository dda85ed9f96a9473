#!/usr/bin/env bash
# Turns a DOL into a recompiled module library: Tools/recompile.sh IN.dol OUT.so
# Uses the generator of the build folder VELMORA_BUILD_DIR (default: build/ of the tree, built
# by Tools/build.sh) and compiles with VELMORA_JOBS jobs (default: all processors).
set -euo pipefail

if [ "$#" -ne 2 ]; then
  echo "usage: Tools/recompile.sh IN.dol OUT.so" >&2
  exit 1
fi
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VELMORA_BUILD_DIR:-$root/build}"
generator="$build/Tools/recompiler/recompiler"
if [ ! -x "$generator" ]; then
  echo "recompile.sh: no generator at $generator (run Tools/build.sh first)" >&2
  exit 1
fi
input="$(realpath "$1")"
output="$(realpath -m "$2")"
if [ ! -f "$input" ]; then
  echo "recompile.sh: $1: no such file" >&2
  exit 1
fi

# The module's compile flags, as the build folder's configuration holds them.
flags="$(sed -n 's/^VELMORA_MODULE_COMPILE_FLAGS:INTERNAL=//p' "$build/CMakeCache.txt" | tr ';' ' ')"
if [ -z "$flags" ]; then
  echo "recompile.sh: $build is not a configured build folder" >&2
  exit 1
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$generator" "$input" "$work/src"
cmake -S "$root/Tools/recompiler/module-build" -B "$work/build" -G Ninja \
  -DVELMORA_SOURCE_ROOT="$root" -DVELMORA_GENERATED_DIR="$work/src" \
  -DVELMORA_MODULE_OUTPUT="$work/out.so" -DVELMORA_MODULE_FLAGS="$flags" \
  --log-level=WARNING > /dev/null
cmake --build "$work/build" -j "${VELMORA_JOBS:-$(nproc)}" > /dev/null
mkdir -p "$(dirname "$output")"
cp "$work/out.so" "$output"
echo "recompile.sh: wrote $output"
