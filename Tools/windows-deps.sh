#!/usr/bin/env bash
# Cross-builds the libraries the Windows build links from Debian's source packages, each once:
# a package is installed into <cache>/<package>/<version>-<recipe hash>, and <package>/current
# points at it; a second run with the same versions and recipes builds nothing.
# Usage: Tools/windows-deps.sh CACHE_DIR
# VELMORA_WINDOWS_SOURCES (default /var/cache/velmora-windows-sources) keeps the downloads;
# VELMORA_WINDOWS_DEP_JOBS packages build at once (default: half the processors), each with
# VELMORA_WINDOWS_DEP_COMPILERS compilers (default 2), the largest first.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
self="$root/Tools/windows-deps.sh"
toolchain="$root/cmake/WindowsCross.cmake"
triple=x86_64-w64-mingw32
sources="${VELMORA_WINDOWS_SOURCES:-/var/cache/velmora-windows-sources}"

# What each source package builds: "cmake SUBDIR OPTIONS..." configures SUBDIR of the package with
# the toolchain; the other kinds are the functions build_<kind> below.
declare -A recipes=(
  [fmtlib]="cmake . -DFMT_TEST=OFF -DFMT_DOC=OFF -DBUILD_SHARED_LIBS=ON"
  [libzstd]="cmake build/cmake -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_TESTS=OFF -DZSTD_BUILD_STATIC=OFF"
  [xxhash]="cmake cmake_unofficial -DXXHASH_BUILD_XXHSUM=OFF -DBUILD_SHARED_LIBS=ON"
  [lz4]="cmake build/cmake -DLZ4_BUILD_CLI=OFF -DLZ4_BUILD_LEGACY_LZ4C=OFF -DBUILD_SHARED_LIBS=ON -DBUILD_STATIC_LIBS=OFF"
  [libpng1.6]="cmake . -DPNG_TESTS=OFF -DPNG_STATIC=OFF -DPNG_EXECUTABLES=OFF"
  [pugixml]="cmake . -DBUILD_SHARED_LIBS=ON -DPUGIXML_BUILD_TESTS=OFF"
  [mbedtls]="cmake . -DENABLE_TESTING=OFF -DENABLE_PROGRAMS=OFF -DUSE_SHARED_MBEDTLS_LIBRARY=ON -DUSE_STATIC_MBEDTLS_LIBRARY=OFF -DMBEDTLS_FATAL_WARNINGS=OFF"
  [glslang]="cmake . -DENABLE_OPT=OFF -DENABLE_GLSLANG_BINARIES=OFF -DENABLE_CTEST=OFF -DBUILD_TESTING=OFF -DBUILD_SHARED_LIBS=OFF"
  [libsdl2]="cmake . -DSDL_SHARED=ON -DSDL_STATIC=OFF -DSDL_TEST=OFF"
  [curl]="cmake . -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DBUILD_SHARED_LIBS=ON -DENABLE_MANUAL=OFF"
  [capstone]="cmake . -DCAPSTONE_BUILD_TESTS=OFF -DCAPSTONE_BUILD_SHARED=ON -DCAPSTONE_BUILD_STATIC=OFF -DCAPSTONE_BUILD_CSTOOL=OFF"
  [libsfml]="cmake . -DSFML_BUILD_WINDOW=OFF -DSFML_BUILD_GRAPHICS=OFF -DSFML_BUILD_AUDIO=OFF -DSFML_USE_SYSTEM_DEPS=ON -DSFML_INSTALL_PKGCONFIG_FILES=ON -DBUILD_SHARED_LIBS=ON"
  [hidapi]="cmake . -DBUILD_SHARED_LIBS=ON -DHIDAPI_WITH_TESTS=OFF"
  [lzo2]="cmake . -DENABLE_SHARED=ON -DENABLE_STATIC=OFF"
  [xz-utils]="cmake . -DBUILD_SHARED_LIBS=ON"
  # The HLSL of the Direct3D backends comes from SPIR-V through its C interface.
  [spirv-cross]="cmake . -DSPIRV_CROSS_SHARED=ON -DSPIRV_CROSS_STATIC=OFF -DSPIRV_CROSS_CLI=OFF -DSPIRV_CROSS_ENABLE_TESTS=OFF -DSPIRV_CROSS_ENABLE_MSL=OFF -DSPIRV_CROSS_ENABLE_CPP=OFF -DSPIRV_CROSS_ENABLE_REFLECT=OFF -DSPIRV_CROSS_ENABLE_UTIL=OFF"
  [googletest]="cmake . -DBUILD_SHARED_LIBS=OFF -Dgtest_disable_pthreads=OFF"
  [libusb-1.0]="autotools"
  [bzip2]="bzip2"
  [libstb]="stb"
  [imgui]="imgui"
  [picojson]="headers picojson.h"
  # Netplay's reliable UDP; its Windows half needs Winsock and the multimedia timer.
  [enet]="enet"
  # Not served as source here; only their headers are compiled against (cubeb, OpenAL and the
  # Vulkan loader are opened at run time), so the build machine's copies of these binary
  # packages' headers serve.
  [libcubeb-dev]="host cubeb"
  [libvulkan-dev]="host vulkan vk_video"
  [libopenal-dev]="host AL"
)
# Packages built in one job, in order, because the later ones compile against the earlier.
chains=("libstb imgui")

log() { printf 'windows-deps: %s\n' "$*" >&2; }

# The version apt-get source fetches: the .dsc it would download is named <package>_<version>.dsc.
package_version() {
  if [[ "${recipes[$1]}" == host* ]]; then
    dpkg-query -W -f='${Version}' "$1" 2>/dev/null
    return
  fi
  local dsc
  dsc="$(apt-get source --print-uris -qq "$1" | awk '$2 ~ /\.dsc$/ { print $2; exit }')"
  [[ -z "$dsc" ]] || { dsc="${dsc#"$1_"}" && printf '%s' "${dsc%.dsc}"; }
}

# The package's key: its version and a hash of its recipe, the functions that build it and the
# toolchain file.
package_key() {
  local package="$1" version="$2" kind="${recipes[$1]%% *}"
  printf '%s-%s' "${version//[^A-Za-z0-9.+~-]/_}" \
    "$({ printf '%s\n' "${recipes[$package]}" && declare -f "build_$kind" &&
      { declare -f "after_$package" || true; } && cat "$toolchain"; } |
      sha256sum | cut -c1-12)"
}

unpack() {
  local package="$1" version="$2" work="$3"
  mkdir -p "$sources"
  # apt downloads as its own user where that user may write.
  if [[ "$(id -u)" -eq 0 ]] && id _apt >/dev/null 2>&1; then chown _apt "$sources"; fi
  # apt fetches what is missing or damaged of the package's files (a .dsc alone, left by a
  # download that failed, is not the package) and keeps the others.
  (cd "$sources" && apt-get source --download-only -qq "$package" >/dev/null)
  rm -rf "$work"
  mkdir -p "$work"
  # dpkg-source copies the tarballs beside the folder it unpacks, here into the package's work.
  dpkg-source --no-check -x "$sources/${package}_${version}.dsc" "$work/src" >/dev/null
}

build_cmake() {
  local work="$1" prefix="$2" subdir="$3"
  shift 3
  cmake -S "$work/$subdir" -B "$work/_build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DVELMORA_WINDOWS_DEPS="$cache" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -Wno-dev "$@" >"$work/_configure.log" 2>&1
  cmake --build "$work/_build" --parallel "$compilers" >"$work/_build.log" 2>&1
  cmake --install "$work/_build" >/dev/null
}

build_autotools() {
  local work="$1" prefix="$2"
  (cd "$work" && ./configure --host="$triple" --prefix="$prefix" CC="$triple-gcc-posix" \
    --enable-shared --disable-static >"$work/_configure.log" 2>&1 &&
    make -j"$compilers" >"$work/_build.log" 2>&1 && make install >/dev/null)
}

# bzip2's library is five C files and a header; Debian builds it with its own makefile.
build_bzip2() {
  local work="$1" prefix="$2"
  mkdir -p "$prefix/lib" "$prefix/include" "$work/_build"
  local file
  for file in blocksort huffman crctable randtable compress decompress bzlib; do
    "$triple-gcc-posix" -O2 -D_FILE_OFFSET_BITS=64 -c "$work/$file.c" -o "$work/_build/$file.o"
  done
  "$triple-ar" rcs "$prefix/lib/libbz2.a" "$work"/_build/*.o
  cp "$work/bzlib.h" "$prefix/include/"
}

# Debian's makefiles for stb and Dear ImGui, with the objects their packages ship.
build_stb() {
  local work="$1" prefix="$2"
  make -C "$work" CC="$triple-gcc-posix" AR="$triple-ar" MULTIARCH="$triple" PREFIX="$prefix" \
    LIBDIR=lib SRCS=stb_rect_pack_truetype.c install-static install-header >"$work/_build.log" 2>&1
}

build_imgui() {
  local work="$1" prefix="$2"
  make -C "$work" CXX="$triple-g++-posix" AR="$triple-ar" MULTIARCH="$triple" PREFIX="$prefix" \
    LIBDIR=lib PKG_CONFIG=true LIBS= CXXFLAGS="-O2 -I$cache/libstb/current/include" \
    SRCS="imgui.cpp imgui_demo.cpp imgui_draw.cpp imgui_tables.cpp imgui_widgets.cpp misc/cpp/imgui_stdlib.cpp" \
    install-static install-header >"$work/_build.log" 2>&1
}

# ENet is nine C files; Debian builds them with autotools, which the tree does not need: the
# library is compiled as it is there, into a static library with the pkg-config file the Linux
# tree finds it by, naming the Windows libraries it calls.
build_enet() {
  local work="$1" prefix="$2" file
  mkdir -p "$prefix/lib/pkgconfig" "$prefix/include" "$work/_build"
  for file in callbacks compress host list packet peer protocol unix win32; do
    "$triple-gcc-posix" -O2 -I"$work/include" -c "$work/$file.c" -o "$work/_build/$file.o" \
      >>"$work/_build.log" 2>&1 || return 1
  done
  "$triple-ar" rcs "$prefix/lib/libenet.a" "$work"/_build/*.o || return 1
  cp -r "$work/include/enet" "$prefix/include/"
  printf '%s\n' "prefix=$prefix" 'libdir=${prefix}/lib' 'includedir=${prefix}/include' '' \
    'Name: libenet' 'Description: Low-latency UDP networking library supporting optional reliability' \
    "Version: $(sed -n 's/^AC_INIT(\[libenet\], \[\([^]]*\)\].*/\1/p' "$work/configure.ac")" \
    'Libs: -L${libdir} -lenet -lws2_32 -lwinmm' 'Cflags: -I${includedir}' \
    >"$prefix/lib/pkgconfig/libenet.pc"
}

build_headers() {
  local work="$1" prefix="$2"
  shift 2
  mkdir -p "$prefix/include"
  local header
  for header in "$@"; do cp "$work/$header" "$prefix/include/"; done
}

build_host() {
  local work="$1" prefix="$2"
  shift 2
  mkdir -p "$prefix/include"
  local folder
  for folder in "$@"; do cp -r "/usr/include/$folder" "$prefix/include/"; done
}

# capstone's CMake project installs no pkg-config file; the tree finds it by one, as Debian's.
after_capstone() {
  local prefix="$1" version="$2"
  mkdir -p "$prefix/lib/pkgconfig"
  printf '%s\n' "prefix=$prefix" 'libdir=${prefix}/lib' 'includedir=${prefix}/include/capstone' '' \
    'Name: capstone' 'Description: Capstone disassembly engine' "Version: ${version%%-*}" \
    'Libs: -L${libdir} -lcapstone' 'Cflags: -I${includedir}' >"$prefix/lib/pkgconfig/capstone.pc"
}

# xz names its library liblzma, so its import library gets a second "lib"; -llzma finds it as
# the other systems' name.
after_xz-utils() {
  local prefix="$1"
  mv "$prefix/lib/libliblzma.dll.a" "$prefix/lib/liblzma.dll.a"
}

# Builds one package unless its key's install folder is complete.
build_package() {
  local package="$1" key version prefix work
  version="$(package_version "$package")"
  [[ -n "$version" ]] || { log "apt has no source package $package"; return 1; }
  key="$(package_key "$package" "$version")"
  prefix="$cache/$package/$key"
  if [[ -e "$prefix/.complete" ]]; then
    ln -sfn "$key" "$cache/$package/current"
    return 0
  fi
  log "building $package $version"
  rm -rf "$prefix"
  work="$cache/work/$package/src"
  if [[ "${recipes[$package]}" == host* ]]; then
    mkdir -p "$work"
  else
    unpack "$package" "$version" "$cache/work/$package"
  fi
  local -a recipe
  read -r -a recipe <<<"${recipes[$package]}"
  if ! "build_${recipe[0]}" "$work" "$prefix" "${recipe[@]:1}" ||
    ! { ! declare -F "after_$package" >/dev/null || "after_$package" "$prefix" "$version"; }; then
    log "$package failed; its logs are in $work:"
    tail -n 20 "$work"/_*.log >&2 || true
    return 1
  fi
  touch "$prefix/.complete"
  ln -sfn "$key" "$cache/$package/current"
  # Older builds of the package are no longer used.
  find "$cache/$package" -mindepth 1 -maxdepth 1 ! -name "$key" ! -name current -exec rm -rf {} +
  rm -rf "$cache/work/$package"
}

build_chain() {
  local package
  for package in "$@"; do build_package "$package"; done
}

compilers="${VELMORA_WINDOWS_DEP_COMPILERS:-2}"
if [[ "${1:-}" == --chain ]]; then
  cache="$2"
  shift 2
  build_chain "$@"
  exit
fi

cache="$(mkdir -p "$1" && cd "$1" && pwd)"
# A second run on the same cache waits for the first instead of building over it.
exec 9>"$cache/.lock"
flock 9
export VELMORA_WINDOWS_SOURCES="$sources"
# A package no longer built here (one whose recipe changed kind under a new name) leaves no
# folder behind for the tree to find.
for folder in "$cache"/*/; do
  folder="$(basename "$folder")"
  [[ "$folder" == work || -v "recipes[$folder]" ]] || rm -rf "${cache:?}/$folder"
done
# The largest packages start first, so that none of them is left building alone at the end.
largest=(libsdl2 curl glslang capstone mbedtls spirv-cross libzstd xz-utils libsfml googletest)
jobs=()
for package in "${largest[@]}"; do
  [[ -v "recipes[$package]" ]] && jobs+=("$package")
done
jobs+=("${chains[@]}")
for package in "${!recipes[@]}"; do
  [[ " ${chains[*]} ${largest[*]} " == *" $package "* ]] || jobs+=("$package")
done
processors=$(nproc)
package_jobs="${VELMORA_WINDOWS_DEP_JOBS:-$((processors / 2 > 0 ? processors / 2 : 1))}"
# Every package but a chain's later ones is independent: build them side by side.
printf '%s\n' "${jobs[@]}" |
  xargs -P "$package_jobs" -I{} bash -c "\"$self\" --chain \"$cache\" {}"
