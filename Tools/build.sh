#!/usr/bin/env bash
# Main job: installs what is needed, builds everything, then runs the bundled demo.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${1:-$root/build}"
source "$root/Tools/configure.sh" "$build_dir"
cmake --build "$build_dir" --parallel "${VELMORA_JOBS:-$(nproc)}"
# The demo's folder booted as a disc on the interpreter with all hardware: its report, then its
# results; then the same in the static core over the recompiled module, which prints the same.
demo_run="$build_dir/Tools/demo-run/demo-run"
game="$build_dir/Data/Demo/game/sys/main.dol"
echo "Running the bundled demo (disc DKVN35, $build_dir/Data/Demo/game) on the interpreter:"
"$demo_run" "$game"
echo "The same in the static core ($build_dir/libgDKVN35_recomp.so):"
"$demo_run" --core static --module "$build_dir/libgDKVN35_recomp.so" "$game" | tail -n 3
