#!/usr/bin/env bash
# Builds everything and runs every test; a sanitized tree (VELMORA_SANITIZE) builds and runs
# the tests labelled with its sanitizer. VELMORA_TEST_STEPS=build or =test does only that half
# (CI builds one tree while another's tests run).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${1:-$root/build}"
steps="${VELMORA_TEST_STEPS:-build test}"
for step in $steps; do
  [[ "$step" == build || "$step" == test ]] ||
    { echo "test.sh: VELMORA_TEST_STEPS names build and test, not '$step'" >&2; exit 2; }
done
if [[ " $steps " == *" build "* ]]; then
  source "$root/Tools/configure.sh" "$build_dir"
fi
# A sanitized tree builds what its label runs: the suites with tests of that label and the
# programs they start (tests-address, tests-thread), not the tools, benchmarks and link checks.
targets=()
if [[ -n "${VELMORA_SANITIZE:-}" ]]; then
  targets=(--target "tests-$VELMORA_SANITIZE")
fi
if [[ " $steps " == *" build "* ]]; then
  cmake --build "$build_dir" --parallel "${VELMORA_JOBS:-$(nproc)}" "${targets[@]}"
fi
if [[ " $steps " != *" test "* ]]; then
  exit 0
fi
# Libraries that keep process-wide state until exit (SDL's, libdbus's) are left out of the leak
# checks of the test programs and of the programs they start, and the reports from inside
# uninstrumented libraries (Mesa, libX11 after a lost server) out of the thread checks.
export LSAN_OPTIONS="suppressions=$root/Source/UnitTests/runner/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export TSAN_OPTIONS="suppressions=$root/Source/UnitTests/runner/tsan.supp${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
jobs="$(nproc)"
if [[ -n "${VELMORA_SANITIZE:-}" ]]; then
  # A sanitized test program takes a GiB or more and a runner drawing through lavapipe up to
  # eleven: one job per 3 GiB of memory leaves room for one such runner beside the others.
  memory_gib=$(( $(awk '/^MemTotal:/ { print $2 }' /proc/meminfo) / 1048576 ))
  by_memory=$(( memory_gib / 3 > 0 ? memory_gib / 3 : 1 ))
  if (( by_memory < jobs )); then
    jobs=$by_memory
  fi
fi
# A sanitized tree runs the tests labelled with its sanitizer (see velmora_test_suite).
labels=()
if [[ -n "${VELMORA_SANITIZE:-}" ]]; then
  labels=(-L "$VELMORA_SANITIZE")
fi
ctest --test-dir "$build_dir" --output-on-failure --parallel "$jobs" --timeout 900 "${labels[@]}"
