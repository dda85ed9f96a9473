#!/usr/bin/env bash
# Counts, per presented frame, what the runner asks of its Vulkan backend in the demo's steady
# state: render passes begun, command-buffer submissions and waits, descriptor-set writes, EFB
# copies and draws, and the host driver's shader-cache reads (ZSTD_decompress calls, one for each
# shader variant the driver rebuilds from its disk cache). Uses uprobes through perf, so it runs as
# root; the probes it adds are in a group of its own ("frameprobe" and its process ID, so that two
# runs at once keep theirs) and are removed when it ends.
#
# Usage: Tools/frame-probe.sh BUILD_DIR [FIELDS] [DELAY_MS]
#   FIELDS    demo fields to run (default 600)
#   DELAY_MS  start-up skipped before counting (default 30000)
# The figures are averages over the frames presented after the delay; a loaded machine changes
# the frame rate, not the counts.
set -euo pipefail

build="$(cd "${1:?usage: frame-probe.sh BUILD_DIR [FIELDS] [DELAY_MS]}" && pwd)"
backend=Vulkan
fields="${2:-600}"
delay="${3:-30000}"
runner="$build/runner/VelmoraRecompRunner"
module="$build/libgDKVN35_recomp.so"
demo="$build/Data/Demo"
zstd="$(ldconfig -p | awk '/libzstd\.so\.1 .*x86-64/ && !found {print $NF; found = 1}')"
for needed in "$runner" "$module" "$demo/main.dol" "$build/Tools/disc-pack/disc-pack"; do
  [[ -e "$needed" ]] || { echo "frame-probe: $needed is missing (build the runner and demo)" >&2; exit 2; }
done
[[ $EUID -eq 0 ]] || { echo "frame-probe: adding uprobes needs root" >&2; exit 2; }
command -v perf >/dev/null || { echo "frame-probe: perf is not installed" >&2; exit 2; }
command -v Xvfb >/dev/null || { echo "frame-probe: Xvfb is not installed" >&2; exit 2; }

group="frameprobe$$"
work="$(mktemp -d /tmp/frame-probe.XXXXXX)"
xvfb_pid=""
cleanup() {
  perf probe -q -d "$group:*" >/dev/null 2>&1 || true
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The demo's disc with its field count.
cp -r "$demo/game/files" "$work/files"
echo "$fields" >"$work/files/fields.txt"
title="$(dd if="$demo/game/sys/boot.bin" bs=1 skip=32 count=992 2>/dev/null | tr -d '\0')"
id="$(head -c 6 "$demo/game/sys/boot.bin")"
"$build/Tools/disc-pack/disc-pack" --dol "$demo/main.dol" --apploader "$demo/apploader.elf" \
  --files "$work/files" --id "$id" --title "$title" --folder "$work/game" --iso "$work/$id.iso" \
  >/dev/null

# The benchmark's settings: the console's size, no vsync, no validation, unlimited speed.
user="$work/user"
mkdir -p "$user/Config" "$user/GameSettings"
printf '[Video]\nresolution=640x528\nvsync=false\n' >"$user/config.ini"
printf '[Display]\nRenderWindowWidth = 640\nRenderWindowHeight = 528\n[Movie]\nDumpFrames = False\n' \
  >"$user/Config/Orvex.ini"
printf '[Settings]\nEnableValidationLayer = False\n' >"$user/Config/GFX.ini"
printf '[Core]\nEmulationSpeed = 0\n' >"$user/GameSettings/$id.ini"

Xvfb -displayfd 3 -screen 0 1024x768x24 >/dev/null 2>&1 3>"$work/display" &
xvfb_pid=$!
for _ in $(seq 50); do [[ -s "$work/display" ]] && break; sleep 0.1; done
display=":$(head -n1 "$work/display")"

# name=mangled symbol of the runner
probes=(
  "Present=_ZN6Vulkan5VKGfx17PresentBackbufferEv"
  "BeginPass=_ZN6Vulkan12StateTracker9BeginPassEP14VkRenderPass_TRK8VkRect2DPK12VkClearValuejb"
  "Submit=_ZN6Vulkan20CommandBufferManager19SubmitCommandBufferEjP16VkSwapchainKHR_Tj"
  "WaitFence=_ZN6Vulkan20CommandBufferManager30WaitForCommandBufferCompletionEj"
  "WaitWorker=_ZN6Vulkan20CommandBufferManager23WaitForWorkerThreadIdleEv"
  "AllocSet=_ZN6Vulkan20CommandBufferManager21AllocateDescriptorSetEP23VkDescriptorSetLayout_T"
  "GXSets=_ZN6Vulkan12StateTracker21UpdateGXDescriptorSetEv"
  "UtilitySets=_ZN6Vulkan12StateTracker26UpdateUtilityDescriptorSetEv"
  "Draw=_ZN6Vulkan5VKGfx4DrawEjj"
  "DrawIndexed=_ZN6Vulkan5VKGfx11DrawIndexedEjjj"
  "EFBCopy=_ZN16TextureCacheBase19CopyEFBToCacheEntryERSt10shared_ptrI11TCacheEntryEbRK9Rectanglebb13EFBCopyFormatbfbbRK25EFBCopyFilterCoefficients"
  "Clear=_ZN6Vulkan5VKGfx11ClearRegionERK9Rectanglebbbjj"
)
events=()
for probe in "${probes[@]}"; do
  if perf probe -x "$runner" -a "$group:$probe" >>"$work/probe-errors" 2>&1; then
    events+=("$group:${probe%%=*}")
  fi
done
if [[ -n "$zstd" ]] && perf probe -q -x "$zstd" -a "$group:DriverCacheRead=ZSTD_decompress" 2>/dev/null; then
  events+=("$group:DriverCacheRead")
fi
[[ " ${events[*]} " == *" $group:Present "* ]] ||
  {
    echo "frame-probe: cannot probe the runner's present (a build without the Vulkan backend, or" \
      "another frame-probe run holding the same probes); perf said:" >&2
    cat "$work/probe-errors" >&2
    exit 1
  }

event_list="$(IFS=,; echo "${events[*]}")"
env DISPLAY="$display" perf stat -x, -e "$event_list" -D "$delay" -o "$work/stat.csv" -- \
  "$runner" --game "$work/game" --core static --module "$module" --graphics "$backend" \
  --user-dir "$user" --automation-dir "$work/automation" >"$work/runner.log" 2>&1 ||
  { echo "frame-probe: the runner failed:" >&2; tail -20 "$work/runner.log" >&2; exit 1; }

awk -F, -v backend="$backend" -v group="$group:" '
  index($3, group) == 1 { name = substr($3, length(group) + 1); count[name] = $1; order[++n] = name }
  END {
    frames = count["Present"] + 0
    if (frames == 0) { print "frame-probe: no frame presented after the delay"; exit 1 }
    printf "%s: %d frames presented after the start-up delay; per frame:\n", backend, frames
    for (i = 1; i <= n; ++i)
      if (order[i] != "Present") printf "  %-16s %8.2f\n", order[i], count[order[i]] / frames
  }' "$work/stat.csv"
