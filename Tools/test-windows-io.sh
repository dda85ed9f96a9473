#!/usr/bin/env bash
# The Windows runner's sound and keys under wine, called by test-windows.sh with its display
# (DISPLAY) and prefix (WINEPREFIX) set:
# - sound: the demo's 500 Hz tone through the WASAPI exclusive-mode stream, on each of wine's
#   drivers, into a private PulseAudio null sink recorded by parec. A stream that renders must
#   measure 500 Hz with no gap longer than a mixer period, as the Linux streams must. Wine
#   refuses exclusive streams (PulseAudio's driver every one, ALSA's those driven by the buffer
#   event): the refusal must then be the driver's, logged with its code, and the demo must play
#   on to its end.
# - keys: X held with xdotool in the runner's window reaches the demo's pad through the
#   DirectInput keyboard mapped to port 1 (X on A): the demo's last input word has A alone.
# Usage: Tools/test-windows-io.sh BUILD_DIR HOST_BUILD CHECKS_DIR
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/Tools/demo-headless.sh"
# The sound checks run again inside the null sink's server (with-null-sink.sh): --sound first.
sound=0
if [[ "${1:-}" == --sound ]]; then
  sound=1
  shift
fi
build_dir="$1"
host_build="$2"
checks="$3/io"
runner="$build_dir/runner/VelmoraRecompRunner.exe"
demo_out="$host_build/Data/Demo"
demo_run="$host_build/Tools/demo-run/demo-run"

# A crash wine reports (its debugger may leave the status 0) fails a run too.
crashed() { grep -q "^wine: Unhandled\|^Unhandled exception" "$1"; }

failed=0
fail() {
  echo "test-windows: $*" >&2
  failed=1
}

sound_checks() {
  # Driver, its DLL overrides, the endpoint asked for ("default" or a name), the one it opens
  # (ALSA's default device is the server's only sink) and wine's refusal.
  local line driver overrides device endpoint refusal
  for line in "pulse|mscoree,mshtml=|$VELMORA_NULL_SINK|$VELMORA_NULL_SINK|(8889000e)" \
    "alsa|mscoree,mshtml=;winepulse.drv=d|default|Out: default|Audio endpoint already in use! (8889000a)"; do
    IFS='|' read -r driver overrides device endpoint refusal <<<"$line"
    user="$checks/tone-$driver"
    mkdir -p "$user/Config"
    printf '[DSP]\nWASAPIDevice = %s\n' "$device" >"$user/Config/Orvex.ini"
    printf '[Logs]\nAudio = True\n[Options]\nVerbosity = 4\nWriteToConsole = True\n' \
      >"$user/Config/Logger.ini"
    recording="$checks/tone-$driver.raw"
    parec -d velmora.monitor --raw --format=s16le --rate=48000 --channels=2 --latency-msec=20 \
      >"$recording" &
    recorder=$!
    for _ in $(seq 50); do
      [[ -s "$recording" ]] && break
      sleep 0.1
    done
    status=0
    WINEDLLOVERRIDES="$overrides" timeout 300 wine "$runner" --game "$TONE_GAME" --graphics Null \
      --audio "WASAPI (Exclusive Mode)" --user-dir "$user" >"$user.log" 2>&1 || status=$?
    sleep 0.3
    kill "$recorder" 2>/dev/null
    wait "$recorder" 2>/dev/null
    if ((status != 0)) || crashed "$user.log" ||
      ! grep -q "^audio backend: WASAPI (Exclusive Mode)" "$user.log"; then
      grep -v "Granule Queue" "$user.log" | tail -n 30
      fail "the Windows runner's demo on WASAPI ($driver) ended with $status"
    elif grep -q "WASAPI: Successfully initialized!" "$user.log"; then
      # Rendered: the gaps over the second from half a second after the first sound, then the
      # pitch, measured as the Linux streams' are.
      gaps="$(/usr/bin/python3 - "$recording" <<'EOF'
import array, sys
data = open(sys.argv[1], "rb").read()
samples = array.array("h", data[: len(data) // 4 * 4])
first = next((i for i, v in enumerate(samples) if v), len(samples)) & ~1
begin, longest, frames, run = first + 2 * 24000, 0, 0, 0
for i in range(begin, min(len(samples), begin + 2 * 48000) - 1, 2):
    run = run + 1 if samples[i] == 0 and samples[i + 1] == 0 else 0
    frames += run != 0
    longest = max(longest, run)
print(longest, frames)
EOF
      )"
      read -r longest frames <<<"$gaps"
      frequency="$(sox -t raw -r 48000 -e signed -b 16 -c 2 "$recording" -n remix 1 \
        silence 1 0.005 1% reverse silence 1 0.005 1% reverse lowpass 800 lowpass 800 stat 2>&1 |
        sed -n 's/^Rough   frequency: *//p')"
      if ((${longest:-99999} > 192 || ${frames:-99999} > 240)) ||
        ! awk -v f="${frequency:-0}" 'BEGIN { exit !(f >= 495 && f <= 505) }'; then
        fail "the demo's tone through WASAPI ($driver) measured ${frequency:-nothing} Hz with" \
          "gaps of up to ${longest:-?} frames (${frames:-?} silent)"
      else
        echo "test-windows: the demo's tone through WASAPI ($driver) measures $frequency Hz," \
          "its longest gap $longest frames"
      fi
    elif ! grep -F "WASAPI: Failed to initialize IAudioClient: " "$user.log" |
      grep -qF "$refusal" || ! grep -q "Error starting stream\." "$user.log" ||
      ! grep -qF "Using audio endpoint '$endpoint'" "$user.log"; then
      grep -v "Granule Queue" "$user.log" | tail -n 30
      fail "the Windows runner's WASAPI stream on wine's $driver driver neither played nor" \
        "reported wine's refusal"
    else
      echo "test-windows: wine's $driver driver refuses the WASAPI exclusive stream on" \
        "'$endpoint' ($refusal), and the demo plays on to its end"
    fi
  done
}

if ((sound)); then
  sound_checks
  ((failed == 0))
  exit
fi
rm -rf "$checks"
mkdir -p "$checks"
cmake --build "$host_build" --parallel "${VELMORA_JOBS:-$(nproc)}" --target disc-pack >/dev/null ||
  exit 1
if command -v pulseaudio >/dev/null; then
  demo_disc "$checks/tone-game" 150 || fail "the tone disc was not packed"
  TONE_GAME="$checks/tone-game" bash "$root/Source/UnitTests/AudioCommon/Win32/with-null-sink.sh" \
    bash "${BASH_SOURCE[0]}" --sound "$@" || failed=1
else
  fail "pulseaudio is not installed (Tools/build-windows.sh installs it)"
fi

# Keys: X held in the focused window from its first show until the demo's results are read.
# Cheats on leave the demo resting at its end, where the automation reads its results.
user="$checks/keys"
auto="$user/Automation"
mkdir -p "$user/Config" "$auto/commands"
demo_disc "$checks/keys-game" 300 || fail "the keys disc was not packed"
printf '[Core]\nEnableCheats = True\n' >"$user/Config/Orvex.ini"
printf '[GCPad1]\nDevice = DInput/0/Keyboard Mouse\nButtons/A = X\n' >"$user/Config/GCPadNew.ini"
wine "$runner" --game "$checks/keys-game" --graphics Null --user-dir "$user" \
  --automation-dir "$auto" >"$user.log" 2>&1 &
runner_pid=$!
window="$(timeout 120 xdotool search --sync --onlyvisible --name "^Velmora Tidecoat" | head -n1 ||
  true)"
results=0
if [[ -n "$window" ]]; then
  xdotool windowfocus --sync "$window" 2>/dev/null || true
  xdotool keydown x
  for i in $(seq 300); do
    printf 'command=read_memory\naddress=0x80002000\nsize=256\npath=results.bin\n' \
      >"$auto/read.part"
    mv "$auto/read.part" "$auto/commands/read-$i"
    for _ in $(seq 600); do
      [[ -e "$auto/processed/read-$i" || -e "$auto/failed/read-$i" ]] && break
      kill -0 "$runner_pid" 2>/dev/null || break
      sleep 0.1
    done
    if "$demo_run" --results "$auto/results.bin" >"$checks/keys-results.txt" 2>&1; then
      results=1
      break
    fi
    kill -0 "$runner_pid" 2>/dev/null || break
    sleep 0.5
  done
  xdotool keyup x
fi
printf 'command=stop\n' >"$auto/commands/stop"
wait_for_runner "$runner_pid"
status=$runner_status
# The first input word's buttons: A (0x01000000) alone, the stick centred.
last="$(sed -n 's/^result pad_last_hi //p' "$checks/keys-results.txt" 2>/dev/null)"
if ((status != 0 || results == 0)) || crashed "$user.log" ||
  [[ -z "$last" || $((0x$last & 0x1F000000)) -ne $((0x01000000)) ]]; then
  tail -n 30 "$user.log"
  fail "X held in the runner's window did not reach the pad as A (window ${window:-none}," \
    "status $status, last input ${last:-none})"
else
  echo "test-windows: X held in the runner's window reached the demo's pad through the" \
    "DirectInput keyboard (last input $last)"
fi
((failed == 0))
