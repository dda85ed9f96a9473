#!/usr/bin/env bash
# Main job: installs what is needed, builds everything, then runs the bundled demo.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${1:-$root/build}"
source "$root/Tools/configure.sh" "$build_dir"
cmake --build "$build_dir" --parallel "${VELMORA_JOBS:-$(nproc)}"
# The runner boots the demo's folder headless in the static core over the recompiled module
# (Tools/demo-headless.sh), and the demo's report and results are read back.
source "$root/Tools/demo-headless.sh"
game_dir="$build_dir/Data/Demo/game"
demo_user="$build_dir/demo-user"
results="$demo_user/Automation/results.bin"
echo "Running the bundled demo (disc DKVN35, $game_dir) in VelmoraRecompRunner, static core:"
demo_headless "$build_dir/Tools/demo-run/demo-run" "$build_dir/Data/Demo" "$demo_user" \
  "$build_dir/runner/VelmoraRecompRunner" --game "$game_dir" --core static \
  --module "$build_dir/libgDKVN35_recomp.so" || exit 1
echo
echo "The runner exited 0. The demo's report from its log, and its results read from the guest:"
sed -n 's/.*OSREPORT_HLE\]: [0-9a-f]*->[0-9a-f]*| /report /p' "$demo_user/Logs/orvex.log"
"$build_dir/Tools/demo-run/demo-run" --results "$results"

# Last, the same folder headless through Vulkan, the default renderer, dumping every frame; the
# last dump must be a valid PNG showing the demo's clear colour.
echo
echo "The demo headless through Vulkan, dumping its frames:"
vulkan_user="$build_dir/demo-vulkan-user"
rm -rf "$vulkan_user"
mkdir -p "$vulkan_user/Config"
printf '[Movie]\nDumpFrames = True\nDumpFramesSilent = True\n' >"$vulkan_user/Config/Orvex.ini"
"$build_dir/runner/VelmoraRecompRunner" --game "$game_dir" --headless --core static \
  --module "$build_dir/libgDKVN35_recomp.so" --graphics Vulkan --user-dir "$vulkan_user"
last_dump="$(ls "$vulkan_user/Dump/Frames/"framedump_*.png | sort -V | tail -n 1)"
# The demo clears its EFB to 0x203060, which its XFB's top left corner keeps.
/usr/bin/python3 "$root/Tools/frame-check/check_frame_dump.py" "$last_dump" --probe 4,4=203060

# The app folder the build keeps up to date: the launcher with the runner and the module beside
# it, as the launcher expects them.
app_dir="$build_dir/app"
echo
echo "The launcher, the runner and the module are installed together in $app_dir."
echo "Start the launcher (it needs a display) with:"
echo "  \"$app_dir/VelmoraRecomp\""
echo "or import a disc image without a window with:"
echo "  \"$app_dir/VelmoraRecomp\" --extract IMAGE"
echo "To install them into a folder of your own: cmake --install \"$build_dir\" --prefix FOLDER"
