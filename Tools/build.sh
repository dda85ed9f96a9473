#!/usr/bin/env bash
# Main job: installs what is needed, builds everything, then runs the bundled demo.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${1:-$root/build}"
source "$root/Tools/configure.sh" "$build_dir"
cmake --build "$build_dir" --parallel "${VELMORA_JOBS:-$(nproc)}"
# The runner boots the demo's folder headless in the static core over the recompiled module, with
# the demo's symbol map installed and the log file on, so the report hooks write what the demo
# reports to Logs/orvex.log. Cheats on leave the menu-return address without its stop hook: the
# demo then rests there, and the automation reads its results (read_memory) and stops the run.
game_dir="$build_dir/Data/Demo/game"
demo_user="$build_dir/demo-user"
demo_auto="$demo_user/Automation"
rm -rf "$demo_user"
mkdir -p "$demo_user/Config" "$demo_user/Maps" "$demo_auto/commands"
cp "$build_dir/Data/Demo/DKVN35.map" "$demo_user/Maps/DKVN35.map"
printf '[Options]\nWriteToFile = True\nWriteToConsole = False\n[Logs]\nOSREPORT_HLE = True\n' \
  >"$demo_user/Config/Logger.ini"
printf '[Core]\nEnableCheats = True\n' >"$demo_user/Config/Orvex.ini"
echo "Running the bundled demo (disc DKVN35, $game_dir) in VelmoraRecompRunner, static core:"
"$build_dir/runner/VelmoraRecompRunner" --game "$game_dir" --headless --core static \
  --module "$build_dir/libgDKVN35_recomp.so" --user-dir "$demo_user" \
  --automation-dir "$demo_auto" &
runner_pid=$!
# One command file, moved to processed/ (or failed/) once the runner has run it.
automation() {
  local name="$1" text="$2" tries=0
  printf '%b' "$text" >"$demo_auto/$name.part"
  mv "$demo_auto/$name.part" "$demo_auto/commands/$name"
  until [[ -e "$demo_auto/processed/$name" || -e "$demo_auto/failed/$name" ]]; do
    kill -0 "$runner_pid" 2>/dev/null || return 1
    ((++tries <= 6000)) || return 1
    sleep 0.1
  done
  [[ -e "$demo_auto/processed/$name" ]]
}
# The demo is done when its results area says so (demo-run --results reads the area's words).
results="$demo_auto/results.bin"
done=0
for ((i = 0; i < 600; ++i)); do
  if automation "read-$i" "command=read_memory\naddress=0x80002000\nsize=256\npath=results.bin\n" &&
    "$build_dir/Tools/demo-run/demo-run" --results "$results" >/dev/null; then
    done=1
    break
  fi
  kill -0 "$runner_pid" 2>/dev/null || break
  sleep 0.5
done
automation stop "command=stop\n" || true
status=0
wait "$runner_pid" || status=$?
echo
if ((status != 0 || !done)); then
  echo "The runner exited $status without the demo's results (done=$done)." >&2
  exit 1
fi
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
