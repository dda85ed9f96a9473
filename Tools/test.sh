#!/usr/bin/env bash
# Builds everything and runs every test.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${1:-$root/build}"
source "$root/Tools/configure.sh" "$build_dir"
cmake --build "$build_dir" --parallel "${VELMORA_JOBS:-$(nproc)}"
# Libraries that keep process-wide state until exit (SDL's, libdbus's) are left out of the leak
# checks of the test programs and of the programs they start, and the reports from inside
# uninstrumented libraries (Mesa, libX11 after a lost server) out of the thread checks.
export LSAN_OPTIONS="suppressions=$root/Source/UnitTests/runner/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export TSAN_OPTIONS="suppressions=$root/Source/UnitTests/runner/tsan.supp${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
ctest --test-dir "$build_dir" --output-on-failure --parallel "$(nproc)" --timeout 900
