#!/usr/bin/env bash
# Runs a command (the Windows audio suite under wine) with a private PulseAudio server that has
# one null sink, "velmora" (48000 Hz, described as "Velmora Null Output"), on a socket of its own:
# PULSE_SERVER names it, so wine's audio driver plays into that sink and parec can record its
# monitor. Without pulseaudio the command runs as it is (the suite skips what needs the sink).
set -uo pipefail
if ! command -v pulseaudio >/dev/null; then
  exec "$@"
fi
runtime="$(mktemp -d /tmp/velmora-pulse-XXXXXX)"
socket="$runtime/native"
HOME="$runtime" XDG_RUNTIME_DIR="$runtime" PULSE_RUNTIME_PATH="$runtime" \
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --disable-shm=yes --use-pid-file=no \
  --log-target=stderr --log-level=error \
  -L "module-native-protocol-unix socket=$socket auth-anonymous=1" \
  -L "module-null-sink sink_name=velmora rate=48000 sink_properties=device.description=Velmora-Null-Output" \
  2>"$runtime/pulseaudio.log" &
pulse_pid=$!
trap 'kill "$pulse_pid" 2>/dev/null; wait "$pulse_pid" 2>/dev/null; rm -rf "$runtime"' EXIT
export PULSE_SERVER="unix:$socket"
for _ in $(seq 100); do
  [[ -S "$socket" ]] && pactl info >/dev/null 2>&1 && break
  sleep 0.05
done
export VELMORA_NULL_SINK="Velmora-Null-Output"
"$@"
