#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the tools need.
# Idempotent: when everything is present it prints nothing and changes nothing.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build ccache pkg-config clang-format
  # libraries
  libfmt-dev zlib1g-dev libmbedtls-dev libzstd-dev liblzma-dev libbz2-dev liblz4-dev liblzo2-dev
  libxxhash-dev libcurl4-openssl-dev picojson-dev libpugixml-dev libcapstone-dev libpng-dev libenet-dev
  libsfml-dev
  # the runner: gamepad detection (SDL2 in place of SDL3), its X11 window and the keyboard and
  # mouse read over XCB
  libsdl2-dev libx11-dev libx11-xcb-dev
  # the Steam Deck controls (hidapi) and the USB controller adapter (libusb); umockdev emulates
  # USB devices for the adapter's discovery tests
  libhidapi-dev libusb-1.0-0-dev umockdev libumockdev-dev
  # the on-screen UI and the launcher window (Dear ImGui 1.86), the TTF fonts they load, and
  # the launcher's file dialogs
  libimgui-dev fonts-dejavu-core zenity
  # GLSL to SPIR-V for the Vulkan backend (the library; the tools below are test peers)
  glslang-dev
  # fuzz targets (Tools/fuzz.sh): clang 14 with libFuzzer and the sanitizer runtimes
  clang libclang-rt-14-dev
  # tests
  locales libgtest-dev libgmock-dev libbenchmark-dev python3
  # real peers used by tests
  openssl coreutils binutils python3-lz4 python3-lzo python3-cryptography python3-enet glslang-tools
  spirv-tools
  gcc-powerpc-linux-gnu binutils-powerpc-linux-gnu libc6-dev-powerpc-cross qemu-user gdb-multiarch
  wit dosfstools mtools xxhash
  # frame dumps and screenshots: PNG checks, pixel reads and the encoder they are timed against
  pngcheck python3-pil imagemagick
  # the window tests: a virtual X server with the core fonts SDL's message boxes draw with,
  # xprop/xwininfo, key presses, window captures (xwd)
  xvfb xfonts-base x11-utils xdotool x11-apps
  # the Vulkan backend: headers, the loader, lavapipe, validation layers and the test peers
  libvulkan-dev libvulkan1 mesa-vulkan-drivers vulkan-validationlayers vulkan-tools spirv-cross
  # the Direct3D backends' SPIR-V to HLSL step, checked on Linux by glslangValidator's HLSL reader
  libspirv-cross-c-shared-dev
  # compressed streams for the WIA/RVZ tests
  zstd xz-utils
  libegl-dev libgl-dev libegl-mesa0 libgl1-mesa-dri mesa-utils apitrace khronos-api
  # audio output: cubeb (linked), OpenAL (headers only; the library is opened at run time), and
  # the audio tests' peers: a private PulseAudio server recorded by parec, sox and ffmpeg
  libcubeb-dev libopenal-dev libopenal1 pulseaudio pulseaudio-utils sox ffmpeg
  # the cartridge adapter's CRC reference
  python3-crcmod
  # the DSP capture log's and the guest sockets' capture peer
  tcpdump
  # the guest sockets' echo servers, and the tapserver tests' relay
  socat
  # the broadband adapter's capture reader beside tcpdump (its set-up question is answered by
  # the non-interactive install below)
  tshark
  # the emulated Bluetooth host's capture decoder (btmon reads the guest script's btsnoop files)
  bluez
  # the Wii Remote report tests' peer decoder
  libcwiid-dev
  # the netplay address tests and the broadband adapter's TAP tests: a TAP device in a private
  # network namespace; the built-in network's tests there, with frames made and dissected by
  # scapy and a DNS server
  iproute2 python3-scapy dnsmasq-base
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if [ ${#missing[@]} -ne 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# A German locale for the tests of locale-dependent number formatting.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  echo "install-deps: generating the de_DE.UTF-8 locale"
  $SUDO localedef -i de_DE -c -f UTF-8 de_DE.UTF-8
fi
