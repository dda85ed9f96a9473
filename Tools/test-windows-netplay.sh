#!/usr/bin/env bash
# Netplay between the Windows runner and the Linux runner, called by test-windows.sh with its
# display (DISPLAY) and prefix (WINEPREFIX) set. The Windows runner hosts a session and the Linux
# runner joins it at 127.0.0.1; their lobbies are driven by keys through xdotool. Each player
# holds a button on its own pad through its automation (the host A on port 1, the joiner B on
# port 2), and both machines play the demo in lockstep: each sees the other's button, no desync
# is reported, and both end with the same results (the checksum covers every results word, the
# hash of both ports' input in each field among them). Closing the host's lobby then ends both
# runners with 0.
# The host listens on every interface: the session runs in a private network namespace that
# has only loopback, with a wine server of its own (wine's sockets are its server's), where the
# machine allows one; elsewhere on a free port of the machine.
# Usage: Tools/test-windows-netplay.sh BUILD_DIR HOST_BUILD CHECKS_DIR
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/Tools/demo-headless.sh"
build_dir="$1"
host_build="$2"
checks="$3/netplay"
demo_out="$host_build/Data/Demo"
rm -rf "$checks"
mkdir -p "$checks"

fail() {
  echo "test-windows: netplay: $*" >&2
  for who in host join; do
    echo "--- $who's log" >&2
    tr -d '\r' <"$checks/$who.err" 2>/dev/null | grep -v "Granule Queue" | tail -n 40 >&2
  done
  exit 1
}

demo_disc "$checks/game" 300 || fail "the demo disc was not packed"

# One player's user folder: a raw card in slot A (the host's reaches the joiner), the demo's
# reports and netplay's messages in the console log, and pads that count as connected with no
# device behind them, which the automation drives.
make_user() {
  local user="$1" device="$2" button="$3"
  mkdir -p "$user/Config" "$user/Maps" "$user/auto/commands"
  cp "$demo_out/DKVN35.map" "$user/Maps/DKVN35.map"
  printf '[Core]\nSlotA = 1\n[Interface]\nDebugModeEnabled = True\n' >"$user/Config/Orvex.ini"
  printf '[Logs]\nOSREPORT_HLE = True\nNETPLAY = True\n[Options]\nVerbosity = 4\nWriteToConsole = True\n' \
    >"$user/Config/Logger.ini"
  printf '[GCPad%s]\nDevice = %s\nOptions/Always Connected = True\n' 1 "$device" 2 "$device" \
    >"$user/Config/GCPadNew.ini"
  printf 'command=pad\nport=0\n%s=1\n' "$button" >"$user/auto/01-pad.part"
  mv "$user/auto/01-pad.part" "$user/auto/commands/01-pad"
}
host_device="DInput/0/Keyboard Mouse"
join_device="XInput2/0/Keyboard Mouse"
make_user "$checks/host" "$host_device" a
make_user "$checks/join" "$join_device" b

# Two programs on one port: a Windows host whose UDP port another program holds (here on
# loopback, which an any-address bind also needs) says so and ends with 1.
busy_user="$checks/busy-host"
mkdir -p "$busy_user"
busy_port_file="$checks/busy-port"
/usr/bin/python3 -c 'import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
open(sys.argv[1] + ".tmp", "w").write(str(s.getsockname()[1]))
__import__("os").rename(sys.argv[1] + ".tmp", sys.argv[1])
time.sleep(120)' "$busy_port_file" &
holder=$!
for _ in $(seq 100); do
  [[ -s "$busy_port_file" ]] && break
  sleep 0.1
done
busy_status=0
timeout 120 wine "$build_dir/runner/VelmoraRecompRunner.exe" --game "$checks/game" --core jit --headless \
  --graphics Null --user-dir "$busy_user" --controller "DInput/0/Keyboard Mouse" --netplay-host \
  --netplay-port "$(cat "$busy_port_file")" >"$checks/busy-host.log" 2>&1 || busy_status=$?
kill "$holder" 2>/dev/null
wait "$holder" 2>/dev/null
if ((busy_status != 1)) || ! tr -d '\r' <"$checks/busy-host.log" |
  grep -qx "netplay: the host cannot open UDP port $(cat "$busy_port_file"); is it in use?"; then
  cat "$checks/busy-host.log" >&2
  fail "a host on a port in use did not say so and end with 1 (it ended with $busy_status)"
fi

private=0
if unshare -n sh -c 'ip link set lo up' 2>/dev/null; then
  private=1
  port=2626
else
  port="$(/usr/bin/python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
fi
# The prefix's server must not be the one outside the namespace.
((private)) && wineserver -k 2>/dev/null
wineserver -w 2>/dev/null

export VELMORA_NETPLAY_CHECKS="$checks"
export VELMORA_NETPLAY_HOST="wine $(printf '%q' "$build_dir/runner/VelmoraRecompRunner.exe") \
--game $(printf '%q' "$checks/game") --core jit --graphics Null --headless \
--user-dir $(printf '%q' "$checks/host") --automation-dir $(printf '%q' "$checks/host/auto") \
--controller $(printf '%q' "$host_device") --netplay-host --netplay-port $port --buffer 1"
export VELMORA_NETPLAY_JOIN="env -u STATICRECOMP_MODULE \
$(printf '%q' "$host_build/runner/VelmoraRecompRunner") \
--game $(printf '%q' "$checks/game") --core jit --graphics Null --headless \
--user-dir $(printf '%q' "$checks/join") --automation-dir $(printf '%q' "$checks/join/auto") \
--controller $(printf '%q' "$join_device") --netplay-join 127.0.0.1 --netplay-port $port"
# The host first; the joiner once the host's lobby is up. Each one's pid, output and exit status
# land in the checks folder.
session='
c="$VELMORA_NETPLAY_CHECKS"
if [ "$1" = 1 ]; then ip link set lo up || exit 99; fi
(eval "exec $VELMORA_NETPLAY_HOST" >"$c/host.out" 2>"$c/host.err" & echo $! >"$c/host.pid"; wait $!
 echo $? >"$c/host.rc") &
for i in $(seq 1200); do
  grep -q "opening lobby" "$c/host.err" 2>/dev/null && break
  [ -e "$c/host.rc" ] && break
  sleep 0.1
done
(eval "exec $VELMORA_NETPLAY_JOIN" >"$c/join.out" 2>"$c/join.err" & echo $! >"$c/join.pid"; wait $!
 echo $? >"$c/join.rc") &
wait
if [ "$1" = 1 ]; then wineserver -k 2>/dev/null; fi
'
if ((private)); then
  unshare -n bash -c "$session" session 1 &
else
  bash -c "$session" session 0 &
fi
session_pid=$!
# Whatever still runs when a check failed.
cleanup() {
  local who pid
  for who in host join; do
    pid="$(cat "$checks/$who.pid" 2>/dev/null)"
    [[ -n "$pid" && ! -e "$checks/$who.rc" ]] && kill -9 "$pid" 2>/dev/null
  done
  wait "$session_pid" 2>/dev/null
  ((private)) && wineserver -k 2>/dev/null
  return 0
}
trap cleanup EXIT

log() { tr -d '\r' 2>/dev/null <"$checks/$1.err"; }
# wait_for WHO TEXT SECONDS: until WHO's log holds TEXT; false at once when WHO has ended.
wait_for() {
  local i
  for ((i = 0; i < $3 * 10; ++i)); do
    log "$1" | grep -qF -- "$2" && return 0
    [[ -e "$checks/$1.rc" ]] && break
    sleep 0.1
  done
  log "$1" | grep -qF -- "$2"
}
report() { log "$1" | sed -n "s/^.*| \($2.*\)$/\1/p" | head -n1; }

if ! wait_for join "netplay: connected; opening lobby" 120; then
  # The netplay version is the build's revision: both trees must be configured from one.
  log join | grep -q "NetPlay versions are incompatible" &&
    fail "the Linux runner was refused for its version: $host_build and $build_dir were" \
      "configured from different revisions"
  fail "the Linux runner did not join"
fi
# The lobby windows: the joiner's by its process, the host's the other one of that title.
title="QuillonRecomp Netplay Lobby"
window() {
  local i id join_windows
  for ((i = 0; i < 300; ++i)); do
    id="$(xdotool search --all --pid "$(cat "$checks/$1.pid")" --name "$title" 2>/dev/null | head -n1)"
    # Wine may name another process than the one started as the window's.
    if [[ -z "$id" && "$1" == host ]]; then
      join_windows="$(xdotool search --all --pid "$(cat "$checks/join.pid")" --name "$title" 2>/dev/null)"
      [[ -n "$join_windows" ]] &&
        id="$(xdotool search --name "$title" 2>/dev/null | grep -vxF "$join_windows" | head -n1)"
    fi
    [[ -n "$id" ]] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
# Keys held long enough for the lobby to see them in a frame.
keys() {
  local id key
  id="$(window "$1")" || fail "$1's lobby window did not open"
  xdotool mousemove 0 0 windowfocus --sync "$id" 2>/dev/null
  sleep 0.3
  shift
  for key in "$@"; do
    xdotool keydown "$key"
    sleep 0.2
    xdotool keyup "$key"
    sleep 0.3
  done
}
# Whether the host's server last heard the player say ready (d0) rather than not ready (d1).
server_sees_ready() {
  local last
  last="$(log host | grep -E "Got client message: d[01] from client $1\$" | tail -n1)"
  [[ "$last" == *" d0 "* ]]
}
# Both ready, then the host starts. A key can be lost while a window takes the focus, and a
# press of Start before the server has both ready states lands on Ready, so each step is
# repeated until the logs show it.
for attempt in $(seq 10); do
  log join | grep -q "Start of game" && break
  for player in "join 2" "host 1"; do
    set -- $player
    server_sees_ready "$2" || keys "$1" Up space
    for _ in $(seq 20); do
      server_sees_ready "$2" && break
      sleep 0.1
    done
  done
  sleep 0.5
  keys host Up Right space
  wait_for join "Start of game" 3 && break
done
log join | grep -q "Start of game" || fail "the Windows host did not start the game"

for who in host join; do
  wait_for "$who" "| demo: results checksum" 180 || fail "the $who's demo did not end"
done
wait_for join "I[NETPLAY]: Game stopped" 30 || fail "the joiner's game did not stop"
for who in host join; do
  if log "$who" | grep -q "Desync at frame\|desynced!"; then fail "the $who reported a desync"; fi
done
# A crash wine reports (its debugger may leave the status 0) fails the check too.
if log host | grep -q "^wine: Unhandled\|^Unhandled exception"; then fail "the Windows host crashed"; fi
pads="$(report host "pad: last input ")"
read -r port1 _ port2 _ <<<"$(sed -n 's/^pad: last input \([0-9a-f]*\) [0-9a-f]*, port 2 \([0-9a-f]*\) \([0-9a-f]*\)$/\1 x \2 \3/p' <<<"$pads")"
if [[ -z "${port1:-}" ]] || ((!(0x$port1 & 0x01000000) || !(0x$port2 & 0x02000000) ||
  (0x$port2 & 0x80000000))); then
  fail "the pads are not each player's button (host A on port 1, joiner B on port 2): $pads"
fi
for line in "pad: last input " "demo: 300 fields in" "demo: results checksum"; do
  [[ -n "$(report host "$line")" && "$(report host "$line")" == "$(report join "$line")" ]] ||
    fail "the host's \"$(report host "$line")\" is not the joiner's \"$(report join "$line")\""
done

# Back in the lobby, the host's window closed with Alt+F4 ends the Windows runner with 0, and
# the joiner, whose host is gone, ends with 0 too. The keys go once both lobbies are back: sent
# to the host's lobby while the joiner's game window was still closing, they left it deaf to
# every key after them under wine without a window manager, in about half of such sessions.
window join >/dev/null || fail "the joiner's lobby did not come back after the game"
for _ in $(seq 5); do
  [[ -e "$checks/host.rc" ]] && break
  id="$(window host)" || break
  xdotool windowfocus --sync "$id" 2>/dev/null
  xdotool key alt+F4
  for _ in $(seq 50); do
    [[ -e "$checks/host.rc" ]] && break
    sleep 0.1
  done
done
for _ in $(seq 600); do
  [[ -e "$checks/host.rc" && -e "$checks/join.rc" ]] && break
  sleep 0.1
done
for who in host join; do
  [[ "$(cat "$checks/$who.rc" 2>/dev/null)" == 0 ]] ||
    fail "the $who's runner did not end with 0 once the host's lobby closed" \
      "($(cat "$checks/$who.rc" 2>/dev/null || echo "still running"))"
done
echo "test-windows: netplay: the Windows runner hosted and the Linux runner joined$( ((private)) &&
  echo " in a private network") and both played the demo in lockstep ($(report host "demo: results checksum"))"
