#!/usr/bin/env bash
# Main job: installs what is needed, builds everything, then runs the bundled demo.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${1:-$root/build}"
source "$root/Tools/configure.sh" "$build_dir"
cmake --build "$build_dir" --parallel "${VELMORA_JOBS:-$(nproc)}"
# The runner boots the demo's folder headless in the static core over the recompiled module; the
# demo ends the run at the menu-return hook and the runner exits 0. Then demo-run boots the same
# folder on the interpreter and prints the demo's report, its results and their checksum.
game_dir="$build_dir/Data/Demo/game"
echo "Running the bundled demo (disc DKVN35, $game_dir) in VelmoraRecompRunner, static core:"
"$build_dir/runner/VelmoraRecompRunner" --game "$game_dir" --headless --core static \
  --module "$build_dir/libgDKVN35_recomp.so"
echo
echo "The runner exited 0. The demo's report and results on the interpreter:"
"$build_dir/Tools/demo-run/demo-run" "$game_dir/sys/main.dol"
