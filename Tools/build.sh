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

# Last, the same folder headless through Vulkan, the default renderer, dumping every frame; the
# last dump must be a valid PNG.
echo
echo "The demo headless through Vulkan, dumping its frames:"
vulkan_user="$build_dir/demo-vulkan-user"
rm -rf "$vulkan_user"
mkdir -p "$vulkan_user/Config"
printf '[Movie]\nDumpFrames = True\nDumpFramesSilent = True\n' >"$vulkan_user/Config/Orvex.ini"
"$build_dir/runner/VelmoraRecompRunner" --game "$game_dir" --headless --core static \
  --module "$build_dir/libgDKVN35_recomp.so" --graphics Vulkan --user-dir "$vulkan_user"
last_dump="$(ls "$vulkan_user/Dump/Frames/"framedump_*.png | sort -V | tail -n 1)"
/usr/bin/python3 "$root/Tools/frame-check/check_frame_dump.py" "$last_dump"
