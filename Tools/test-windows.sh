#!/usr/bin/env bash
# The Windows stage: cross-builds the tree (Tools/build-windows.sh), makes a headless wine prefix
# and runs the Windows build's tests under wine through ctest, with the DLLs of the cross-built
# libraries on wine's search path.
# Usage: Tools/test-windows.sh [BUILD_DIR]   (default build-windows/build; the variables of
# build-windows.sh apply, and VELMORA_TEST_JOBS sets ctest's jobs)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${1:-$root/build-windows/build}"
deps="${VELMORA_WINDOWS_DEPS:-$root/build-windows/deps}"
started=$SECONDS

bash "$root/Tools/build-windows.sh" "$build_dir"
echo "test-windows: the Windows build took $((SECONDS - started)) s"

# A prefix of its own, made once: no Mono or Gecko installers, no display.
export WINEPREFIX="${VELMORA_WINEPREFIX:-$build_dir/wineprefix}"
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEDEBUG=-all
if [[ ! -e "$WINEPREFIX/system.reg" ]]; then
  DISPLAY= wineboot -i >/dev/null 2>&1
  wineserver -w
fi
# A display of its own for the suites that open windows (WGL needs one): Xvfb picks a free number.
# Every wine process after the prefix's creation sees it, or a wine desktop started without one
# would serve the suites.
display_file="$(mktemp)"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
xvfb_pid=$!
# The prefix's wine processes go with the display, so that no later run meets them without one.
trap 'wineserver -k 2>/dev/null; kill "$xvfb_pid" 2>/dev/null; rm -f "$display_file"' EXIT
for _ in $(seq 100); do
  [[ -s "$display_file" ]] && break
  sleep 0.1
done
export DISPLAY=":$(head -n1 "$display_file")"

# The cross-built libraries' DLLs (in bin/, or lib/ for some) and the compiler's own, found as a
# Windows program finds the ones beside it.
dll_dirs=(/usr/lib/gcc/x86_64-w64-mingw32/*-posix /usr/x86_64-w64-mingw32/lib "$deps"/*/current/bin
  "$deps"/*/current/lib)
windows_path=""
for dir in "${dll_dirs[@]}"; do
  if compgen -G "$dir/*.dll" >/dev/null; then
    windows_path+="$(winepath -w "$dir" 2>/dev/null);"
  fi
done
export WINEPATH="$windows_path"

ctest --test-dir "$build_dir" --output-on-failure --no-tests=error \
  --parallel "${VELMORA_TEST_JOBS:-$(nproc)}"

# The programs: the Windows runner plays the bundled demo headless (the null renderer, no sound)
# in the static core over gDKVN35_recomp.dll and in the JIT, and its results read from the
# guest must be the Linux runner's, word for word with the checksum. A crash wine reports (its
# debugger may leave the status 0) fails the run too.
# The runner's folder holds the DLLs it needs: it runs without wine's search path.
unset WINEPATH
host_build="${VELMORA_HOST_BUILD:-$root/build}"
# Configured again, it takes up the checkout's revision, which is netplay's version: the Linux
# runner then joins the Windows one, configured from this checkout by build-windows.sh.
cmake "$host_build" >/dev/null
cmake --build "$host_build" --parallel "${VELMORA_JOBS:-$(nproc)}" \
  --target VelmoraRecompRunner demo-run gDKVN35_recomp
source "$root/Tools/demo-headless.sh"
demo_run="$host_build/Tools/demo-run/demo-run"
demo_out="$host_build/Data/Demo"
checks="$build_dir/program-checks"
rm -rf "$checks"
mkdir -p "$checks"
demo_headless "$demo_run" "$demo_out" "$checks/linux-user" "$host_build/runner/VelmoraRecompRunner" \
  --game "$demo_out/game" --core static --module "$host_build/libgDKVN35_recomp.so" \
  >"$checks/linux.log" 2>&1 || { cat "$checks/linux.log"; exit 1; }
"$demo_run" --results "$checks/linux-user/Automation/results.bin" >"$checks/linux-results.txt"
failed=0
# The static core runs with the lockstep checker, which compares each first native dispatch with
# the interpreter: its summary must report no difference.
for core in static jit; do
  user="$checks/windows-$core-user"
  lockstep=0
  [[ "$core" == static ]] && lockstep=1
  if ! STATICRECOMP_LOCKSTEP=$lockstep demo_headless "$demo_run" "$demo_out" "$user" wine \
    "$build_dir/runner/VelmoraRecompRunner.exe" --game "$demo_out/game" --core "$core" \
    >"$checks/windows-$core.log" 2>&1 ||
    grep -q "^wine: Unhandled\|^Unhandled exception" "$checks/windows-$core.log"; then
    cat "$checks/windows-$core.log"
    echo "test-windows: the Windows runner failed the demo in the $core core" >&2
    failed=1
    continue
  fi
  if ((lockstep)) && ! grep -Eq '^\[lockstep\] summary: checks=[1-9][0-9]* reports=0 ' \
    "$checks/windows-$core.log"; then
    grep '^\[lockstep\]' "$checks/windows-$core.log" >&2 || true
    echo "test-windows: the static core over gDKVN35_recomp.dll is not lockstep clean" >&2
    failed=1
  elif ((lockstep)); then
    echo "test-windows: $(grep -Eo '^\[lockstep\] summary: checks=[0-9]+ reports=0' \
      "$checks/windows-$core.log") over gDKVN35_recomp.dll"
  fi
  "$demo_run" --results "$user/Automation/results.bin" >"$checks/windows-$core-results.txt" || true
  if ! diff -u "$checks/linux-results.txt" "$checks/windows-$core-results.txt"; then
    echo "test-windows: the Windows runner's demo results in the $core core differ from Linux's" >&2
    failed=1
  else
    echo "test-windows: the Windows runner's demo results in the $core core are the Linux runner's" \
      "($(grep '^result checksum' "$checks/linux-results.txt"))"
  fi
done
# In a window on the display, through Vulkan (winevulkan over lavapipe) and OpenGL (WGL over
# llvmpipe): every frame the Windows runner dumps agrees with the Linux runner's.
windowed_dumps() {
  local user="$1"
  shift
  rm -rf "$user"
  mkdir -p "$user/Config"
  printf '[Movie]\nDumpFrames = True\nDumpFramesSilent = True\n' >"$user/Config/Orvex.ini"
  timeout 300 "$@" --game "$demo_out/game" --core static --user-dir "$user" >"$user.log" 2>&1 &&
    ! grep -q "^wine: Unhandled\|^Unhandled exception" "$user.log"
}
for backend in Vulkan OGL; do
  if ! windowed_dumps "$checks/linux-$backend" "$host_build/runner/VelmoraRecompRunner" \
    --module "$host_build/libgDKVN35_recomp.so" --graphics "$backend" ||
    ! windowed_dumps "$checks/windows-$backend" wine "$build_dir/runner/VelmoraRecompRunner.exe" \
      --graphics "$backend"; then
    cat "$checks/linux-$backend.log" "$checks/windows-$backend.log" 2>/dev/null
    echo "test-windows: a windowed $backend run of the demo failed" >&2
    failed=1
  elif ! /usr/bin/python3 "$root/Tools/frame-check/compare_frame_dumps.py" \
    "$checks/linux-$backend/Dump/Frames" "$checks/windows-$backend/Dump/Frames" \
    >"$checks/$backend-frames.txt"; then
    cat "$checks/$backend-frames.txt"
    echo "test-windows: the Windows runner's $backend frames differ from the Linux runner's" >&2
    failed=1
  else
    echo "test-windows: the Windows runner's $(wc -l <"$checks/$backend-frames.txt") $backend" \
      "frames in a window are the Linux runner's"
  fi
done

# The window's keys, typed by xdotool: F1 saves a state into a new file, and Alt+F4 closes the
# window, which ends the run with status 0. Cheats on keep the demo running at its end.
user="$checks/windows-keys"
mkdir -p "$user/Config"
printf '[Core]\nEnableCheats = True\n' >"$user/Config/Orvex.ini"
wine "$build_dir/runner/VelmoraRecompRunner.exe" --game "$demo_out/game" --core static \
  --graphics Vulkan --user-dir "$user" >"$user.log" 2>&1 &
runner_pid=$!
window="$(timeout 120 xdotool search --sync --onlyvisible --name "^Velmora Tidecoat" | head -n1 || true)"
keys_ok=0
if [[ -n "$window" ]]; then
  # Typed as a user types: into the focused window, through the X server's test extension.
  # The window shows before the game runs: F1 pressed while the core starts saves nothing and
  # must not end the run, so it is pressed once a second until a state is saved.
  xdotool windowfocus --sync "$window" 2>/dev/null || true
  for _ in $(seq 60); do
    xdotool key F1
    compgen -G "$user/StateSaves/state-*.sav" >/dev/null && break
    sleep 1
  done
  compgen -G "$user/StateSaves/state-*.sav" >/dev/null && keys_ok=1
  # Two copies at once: a second runner on the same user folder refuses to start.
  if wine "$build_dir/runner/VelmoraRecompRunner.exe" --game "$demo_out/game" --headless \
    --user-dir "$user" >"$checks/second-runner.log" 2>&1 ||
    ! grep -q "^initialization failed: the user folder is in use by another runner" \
      "$checks/second-runner.log"; then
    cat "$checks/second-runner.log"
    echo "test-windows: a second runner on a user folder in use did not refuse" >&2
    failed=1
  fi
  xdotool key alt+F4
fi
wait_for_runner "$runner_pid"
status=$runner_status
if ((keys_ok == 0 || status != 0)); then
  cat "$user.log"
  echo "test-windows: the runner's window did not save on F1 and close on Alt+F4" \
    "(window ${window:-none}, saved $keys_ok, status $status)" >&2
  failed=1
else
  echo "test-windows: the runner's window saved a state on F1 and closed on Alt+F4"
fi

# A module cut short is refused with its reason, before anything runs.
head -c 100000 "$build_dir/runner/gDKVN35_recomp.dll" >"$checks/cut_recomp.dll"
if wine "$build_dir/runner/VelmoraRecompRunner.exe" --game "$demo_out/game" --headless \
  --core static --module "$checks/cut_recomp.dll" --user-dir "$checks/cut-user" \
  >"$checks/cut-module.log" 2>&1 ||
  ! grep -q "not a complete shared library" "$checks/cut-module.log"; then
  cat "$checks/cut-module.log"
  echo "test-windows: a module cut short was not refused" >&2
  failed=1
fi

# The launcher imports the demo's disc image into a copy of the programs' folder (its Game
# folder and default-game.txt), and the runner started there with no game named plays the
# imported game over the module beside it.
app="$checks/app"
mkdir -p "$app"
cp -r "$build_dir/runner/"*.exe "$build_dir/runner/"*.dll "$build_dir/runner/Sys" "$app/"
if ! wine "$app/VelmoraRecomp.exe" --extract "$demo_out/DKVN35.iso" >"$checks/import.log" 2>&1 ||
  ! grep -q "^Extraction complete" "$checks/import.log" ||
  ! (cd "$app" && timeout 300 wine ./VelmoraRecompRunner.exe --headless --core static \
    --user-dir "$checks/app-user") >"$checks/app-run.log" 2>&1 ||
  grep -q "^wine: Unhandled\|^Unhandled exception" "$checks/app-run.log" ||
  ! grep -q "module loaded: .*app.gDKVN35_recomp.dll" "$checks/app-run.log"; then
  cat "$checks/import.log" "$checks/app-run.log" 2>/dev/null
  echo "test-windows: the launcher's import of the demo image did not play in the runner" >&2
  failed=1
else
  echo "test-windows: the launcher imported the demo image and the runner played it"
fi

# The launcher as a user starts it: from its folder, in window mode with --set and --play, its
# user folder (LOCALAPPDATA, which wine takes from the prefix and cmd sets for its child) and the
# game folder named outside every single-byte code page. It starts the runner on the imported
# game, whose frames in its window are the Linux runner's, and exits with the runner's 0. A
# controller profile was written once by a gamepad (wine has none), and wine's Documents folder
# links to a home that leads to the whole file system.
play_game="$checks/ゲーム_Игра_Ω"
play_local="$checks/ユーザー_Жук_Ω"
play_user="$play_local/VelmoraRecomp"
cp -r "$app/Game" "$play_game"
mkdir -p "$play_user/Config"
printf '[GCPad1]\nDevice = SDL/0/Pad\n' >"$play_user/Config/GCPadNew.ini"
printf '[Movie]\nDumpFrames = True\nDumpFramesSilent = True\n' >"$play_user/Config/Orvex.ini"
play_started=$SECONDS
if ! (export LC_ALL=C.UTF-8 &&
  winepath -w "$play_game" >"$app/default-game.txt" &&
  cd "$app" && timeout 300 wine cmd /c "set LOCALAPPDATA=$(winepath -w "$play_local")&& \
VelmoraRecomp.exe --set cpu_core=static --set backend=Vulkan --play") >"$checks/play.log" 2>&1 ||
  ! /usr/bin/python3 "$root/Tools/frame-check/compare_frame_dumps.py" \
    "$checks/linux-Vulkan/Dump/Frames" "$play_user/Dump/Frames" >"$checks/play-frames.txt"; then
  cat "$checks/play.log" "$play_user/Logs/Corvane.log" "$checks/play-frames.txt" 2>/dev/null
  echo "test-windows: the launcher's --play did not play the imported game in the runner" >&2
  failed=1
else
  echo "test-windows: the launcher's --play played the imported game in the runner in" \
    "$((SECONDS - play_started)) s ($(wc -l <"$checks/play-frames.txt") frames are the Linux" \
    "runner's), with user and game folders named outside the code page"
fi

# A netplay session hosted by the Windows runner and joined by the Linux runner.
bash "$root/Tools/test-windows-netplay.sh" "$build_dir" "$host_build" "$checks" || failed=1
# The runner's sound through WASAPI into a private null sink, and keys typed into its window
# reaching the emulated pad through the DirectInput keyboard.
bash "$root/Tools/test-windows-io.sh" "$build_dir" "$host_build" "$checks" || failed=1

((failed == 0)) || exit 1
echo "test-windows: the Windows stage took $((SECONDS - started)) s"
