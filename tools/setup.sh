#!/usr/bin/env bash
# Installs what is missing (Debian packages), then configures and builds.
# Usage: tools/setup.sh [--no-build] [build-dir]
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

PACKAGES=(
  # toolchain
  build-essential g++ cmake ninja-build ccache pkg-config git lld
  # libraries
  qt6-base-dev libgl-dev libx11-dev
  libflac-dev libvorbis-dev libogg-dev libmp3lame-dev libsqlite3-dev zlib1g-dev libdeflate-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
  portaudio19-dev libasound2-dev libfftw3-dev libburn-dev
  libsamplerate0-dev librubberband-dev liblilv-dev libserd-dev lv2-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # reference tools and libraries used only by tests and benchmarks
  sox libsox-fmt-base ffmpeg flac lame vorbis-tools
  libsndfile1-dev sndfile-programs libsoxr-dev libebur128-dev
  libimage-exiftool-perl mediainfo python3-mutagen alsa-utils
  python3-numpy python3-scipy python3-xlib lilv-utils lv2-examples aubio-tools libaubio-dev
  # LV2 plug-ins the host's tests meet (event ports, one-to-two, rate ports)
  swh-lv2 calf-plugins lsp-plugins-lv2 invada-studio-plugins-lv2
  libsox-dev libplist-dev libplist-utils libavfilter-dev libbs2b-dev sqlite3 cuetools unrtf tcl-dev
  libxml2-utils
  # a private session bus for the notification tests
  dbus-daemon
  # online-service secrets in the Secret Service; a keyring and its client for tests
  qtkeychain-qt6-dev libsecret-1-0 gnome-keyring libsecret-tools
  # the desktop entry, the action-file type and the "sonavel:" link handler
  desktop-file-utils xdg-utils shared-mime-info
  # interface tests (fixed font for reference images) and the manual demo check
  fonts-dejavu-core fonts-dejavu-extra xvfb xdotool
  # a window manager for the tests of window frames
  openbox
  # fuzzing and sanitizers
  clang libclang-rt-14-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ "${1:-}" = "--no-build" ]; then exit 0; fi

BUILD="${1:-$ROOT/build}"
JOBS="$(nproc)"
if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
# SONAVEL_BUILD_TARGET: one target instead of everything (tools/test.sh
# builds only what the tests run).
cmake --build "$BUILD" -j "$JOBS" ${SONAVEL_BUILD_TARGET:+--target "$SONAVEL_BUILD_TARGET"}
