#!/usr/bin/env bash
# Cross-builds the tree for 64-bit Windows with mingw-w64: installs the cross compiler and wine,
# adds a deb-src entry for the machine's own Debian archive, cross-builds the libraries once into
# a cache (Tools/windows-deps.sh), then configures and builds the tree with cmake/WindowsCross.cmake.
# Usage: Tools/build-windows.sh [BUILD_DIR]   (default build-windows/build)
# VELMORA_WINDOWS_DEPS names the libraries' cache (default build-windows/deps); VELMORA_JOBS the
# build's jobs; VELMORA_WINDOWS_DEP_JOBS the packages built at once (default half the
# processors); VELMORA_HOST_BUILD the Linux build tree that runs the module generator (default
# build).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${1:-$root/build-windows/build}"
deps="${VELMORA_WINDOWS_DEPS:-$root/build-windows/deps}"

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

packages=(
  # the cross compilers whose C++ library has std::thread, and the Windows headers and libraries
  gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
  # zlib is the one library Debian packages for mingw-w64
  libz-mingw-w64-dev
  # the Windows programs run under wine; dpkg-source unpacks the libraries' source packages
  wine wine64 dpkg-dev
  # the headers of the libraries opened at run time (cubeb, OpenAL), as on Linux
  libcubeb-dev libopenal-dev libvulkan-dev
  cmake ninja-build ccache
  # the display test-windows.sh gives the suites that open windows, the keys typed into them, and
  # the private PulseAudio null sink the sound suite plays into, recorded and measured
  xvfb xdotool pulseaudio pulseaudio-utils sox
)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "build-windows: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The source packages come from the archive the machine installs from: each deb entry of the
# distribution's own suites, as deb-src. Entries of other archives (their suites are not the
# distribution's) are left out, as they rarely publish sources.
codename="$(. /etc/os-release && echo "$VERSION_CODENAME")"
src_list=/etc/apt/sources.list.d/velmora-deb-src.sources
derive_deb_src() {
  local file
  for file in /etc/apt/sources.list.d/*.sources; do
    [[ -e "$file" && "$file" != "$src_list" ]] || continue
    awk -v codename="$codename" '
      function flush() {
        if (types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " codename "[- ]")) {
          printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n", uris, suites, comps
          if (signed != "") printf "Signed-By: %s\n", signed
          printf "\n"
        }
        types = uris = suites = comps = signed = ""
      }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); next }
      { key = $1; sub(/^[^:]*:[ \t]*/, "") }
      key == "Types:" { types = $0 } key == "URIs:" { uris = $0 } key == "Suites:" { suites = $0 }
      key == "Components:" { comps = $0 } key == "Signed-By:" { signed = $0 }
      END { flush() }' "$file"
  done
  # One-line entries: "deb [options] URI SUITE COMPONENTS...".
  [[ -e /etc/apt/sources.list ]] &&
    awk -v codename="$codename" '
      $1 == "deb" {
        signed = ""; i = 2
        if ($2 ~ /^\[/) {
          for (; i <= NF; ++i) {
            if ($i ~ /^\[?signed-by=/) { signed = $i; sub(/^\[?signed-by=/, "", signed); sub(/\]$/, "", signed) }
            if ($i ~ /\]$/) { ++i; break }
          }
        }
        if ($(i + 1) !~ ("^" codename "(-|$)")) next
        comps = $(i + 2); for (j = i + 3; j <= NF; ++j) comps = comps " " $j
        printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n", $i, $(i + 1), comps
        if (signed != "") printf "Signed-By: %s\n", signed
        printf "\n"
      }' /etc/apt/sources.list
  return 0
}
wanted="$(derive_deb_src)"
if [[ -z "$wanted" ]]; then
  echo "build-windows: no deb entry of the $codename archive to derive a deb-src entry from" >&2
  exit 1
fi
if [[ ! -e "$src_list" || "$(cat "$src_list")" != "$wanted" ]]; then
  echo "build-windows: adding the source packages of the machine's archive ($src_list)"
  printf '%s\n' "$wanted" | $SUDO tee "$src_list" >/dev/null
  $SUDO apt-get update -qq
elif ! apt-get source --print-uris -qq fmtlib >/dev/null 2>&1; then
  $SUDO apt-get update -qq
fi

bash "$root/Tools/windows-deps.sh" "$deps"

# The configured tree caches the libraries' paths, which name their builds: a changed library
# means configuring afresh.
deps_stamp="$(cd "$deps" && for link in */current; do printf '%s %s\n' "$link" "$(readlink "$link")"; done)"
if [[ -e "$build_dir/CMakeCache.txt" && "$(cat "$build_dir/velmora-deps.txt" 2>/dev/null)" != "$deps_stamp" ]]; then
  rm -f "$build_dir/CMakeCache.txt"
fi
mkdir -p "$build_dir"
printf '%s\n' "$deps_stamp" >"$build_dir/velmora-deps.txt"

export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"
# The module generator runs on this machine, and the demo it reads is built by the guest
# compiler: both come from a Linux build tree (VELMORA_HOST_BUILD, configured here when new).
host_build="${VELMORA_HOST_BUILD:-$root/build}"
if [[ ! -e "$host_build/CMakeCache.txt" ]]; then
  (source "$root/Tools/configure.sh" "$host_build")
fi
cmake --build "$host_build" --parallel "${VELMORA_JOBS:-$(nproc)}" --target recompiler demo
cmake -S "$root" -B "$build_dir" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/WindowsCross.cmake" -DVELMORA_WINDOWS_DEPS="$deps" \
  -DVELMORA_HOST_BUILD="$host_build" \
  -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}" \
  -DVELMORA_WERROR="${VELMORA_WERROR:-OFF}" \
  -DVELMORA_DEBUG_INFO="${VELMORA_DEBUG_INFO:-full}" \
  -DVELMORA_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build_dir" --parallel "${VELMORA_JOBS:-$(nproc)}" ${VELMORA_WINDOWS_TARGETS:+--target $VELMORA_WINDOWS_TARGETS}

# The programs' folder holds the DLLs they load, so that it runs as it is: the compiler's run-time
# and the cross-built libraries, found by following each file's imports (the system's own DLLs
# are in no folder searched here).
app_dir="$build_dir/runner"
dll_dirs=(/usr/lib/gcc/x86_64-w64-mingw32/*-posix /usr/x86_64-w64-mingw32/lib "$deps"/*/current/bin
  "$deps"/*/current/lib)
copy_dll() {
  local dir found
  [[ -n "$(find "$app_dir" -maxdepth 1 -iname "$1" -print -quit)" ]] && return
  for dir in "${dll_dirs[@]}"; do
    found="$(find "$dir" -maxdepth 1 -iname "$1" -print -quit 2>/dev/null)"
    if [[ -n "$found" ]]; then
      cp "$found" "$app_dir/"
      copy_imports "$app_dir/$(basename "$found")"
      return
    fi
  done
}
copy_imports() {
  local name
  for name in $(x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p'); do
    copy_dll "$name"
  done
}
for program in "$app_dir"/*.exe "$app_dir"/*.dll; do
  [[ -e "$program" ]] && copy_imports "$program"
done
# The cross-built libraries the programs open on first use, which no import names.
if [[ -d "$app_dir" ]]; then
  copy_dll libcapstone.dll
fi
