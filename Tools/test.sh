#!/usr/bin/env bash
# Builds everything and runs every test.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${1:-$root/build}"
source "$root/Tools/configure.sh" "$build_dir"
cmake --build "$build_dir" --parallel "${VELMORA_JOBS:-$(nproc)}"
ctest --test-dir "$build_dir" --output-on-failure --parallel "$(nproc)" --timeout 900
