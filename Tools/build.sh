#!/usr/bin/env bash
# Main job: installs what is needed, builds everything, then runs the bundled demo.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${1:-$root/build}"
source "$root/Tools/configure.sh" "$build_dir"
cmake --build "$build_dir" --parallel "${VELMORA_JOBS:-$(nproc)}"
# The demo folder booted as a disc on the interpreter with all hardware: its report, then its
# results.
echo "Running the bundled demo (disc DKVN35, $build_dir/Data/Demo/game):"
"$build_dir/Tools/demo-run/demo-run" "$build_dir/Data/Demo/game/sys/main.dol"
