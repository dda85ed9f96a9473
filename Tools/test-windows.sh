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
echo "test-windows: the Windows stage took $((SECONDS - started)) s"
