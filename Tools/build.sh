#!/usr/bin/env bash
# Main job: installs what is needed, then builds everything.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${1:-$root/build}"
source "$root/Tools/configure.sh" "$build_dir"
cmake --build "$build_dir" --parallel "${VELMORA_JOBS:-$(nproc)}"
