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
# Absolute: the module project takes the work folder's paths relative to its own source folder.
build="$(realpath -m "${VELMORA_BUILD_DIR:-$root/build}")"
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

# A stable work folder per input, in the build folder: the generator rewrites only the sources
# whose text changed, ninja recompiles only those, and ccache (keyed relative to a base folder
# over the tree and the work folder) hits on sources it compiled before, here or in another
# clone. The lock keeps two runs on the same input apart.
key="$(printf '%s' "$input" | sha256sum | cut -c1-16)"
work="$build/recompile/$(basename "$input" .dol)-$key"
mkdir -p "$work"
exec 9> "$work/lock"
flock 9

base="$root"
while [ "$base" != "/" ] && [ "${work#"$base"/}" = "$work" ]; do
  base="$(dirname "$base")"
done
export CCACHE_BASEDIR="$base"
export CCACHE_NOHASHDIR=1

echo "recompile.sh: generating sources from $1"
"$generator" "$input" "$work/src"

# Configured once per work folder and again only when what the configuration holds changes;
# the source globs are re-checked by the build itself.
settings="$root|$work/src|$work/out.so|$flags"
if [ ! -f "$work/build/build.ninja" ] || [ "$(cat "$work/configured" 2>/dev/null)" != "$settings" ]; then
  rm -f "$work/configured"
  cmake -S "$root/Tools/recompiler/module-build" -B "$work/build" -G Ninja \
    -DVELMORA_SOURCE_ROOT="$root" -DVELMORA_GENERATED_DIR="$work/src" \
    -DVELMORA_MODULE_OUTPUT="$work/out.so" -DVELMORA_MODULE_FLAGS="$flags" \
    --log-level=WARNING > /dev/null
  printf '%s' "$settings" > "$work/configured"
fi

# ninja's own progress, one line per finished step with the elapsed time.
jobs="${VELMORA_JOBS:-$(nproc)}"
echo "recompile.sh: compiling with $jobs jobs"
NINJA_STATUS="recompile.sh: [%f/%t %es] " cmake --build "$work/build" -j "$jobs"
mkdir -p "$(dirname "$output")"
cp "$work/out.so" "$output"
echo "recompile.sh: wrote $output"
