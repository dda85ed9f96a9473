#!/usr/bin/env bash
# Shared by build.sh and test.sh: installs the packages and configures the build tree.
# Usage: source Tools/configure.sh [build-dir]   (VELMORA_SANITIZE=address|thread selects sanitizers,
# VELMORA_WERROR=ON makes warnings errors, VELMORA_DEBUG_INFO=lines keeps line tables alone)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${1:-$root/build}"

bash "$root/Tools/install-deps.sh"

# ccache keyed relative to the source root, so a fresh clone elsewhere reuses the cache.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"

# The benchmarks measure the release build; a sanitized tree leaves them out.
benchmarks="${VELMORA_BUILD_BENCHMARKS:-$([[ -n "${VELMORA_SANITIZE:-}" ]] && echo OFF || echo ON)}"

cmake -S "$root" -B "$build_dir" -G Ninja \
  -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}" \
  -DVELMORA_SANITIZE="${VELMORA_SANITIZE:-}" \
  -DVELMORA_WERROR="${VELMORA_WERROR:-OFF}" \
  -DVELMORA_DEBUG_INFO="${VELMORA_DEBUG_INFO:-full}" \
  -DVELMORA_BUILD_BENCHMARKS="$benchmarks" >/dev/null
