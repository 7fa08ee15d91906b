#!/usr/bin/env bash
# Installs what QOR needs from Debian (only what is missing), then configures and builds.
# Usage: scripts/setup.sh [--tests] [build-dir]
#   without --tests: what the program needs, and the program alone is built;
#   with --tests: also the test tools and readers, and every test program is built.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
with_tests=0
if [ "${1:-}" = "--tests" ]; then with_tests=1; shift; fi
build="${1:-$here/build}"

# What building and running the program needs.
packages=(
  build-essential cmake pkg-config git ccache
  qt6-base-dev qt6-tools-dev qt6-tools-dev-tools qt6-multimedia-dev qt6-svg-dev
  libqt6opengl6-dev libgl-dev libqt6svg6 qt6-image-formats-plugins
  libopencv-dev libsqlite3-dev libxlsxwriter-dev libminizip-dev
  nlohmann-json3-dev libicu-dev libsodium-dev ffmpeg
  fonts-noto-cjk fonts-noto-color-emoji fonts-dejavu-core
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  qt6-qpa-plugins qt6-translations-l10n
)
# What only the tests and benchmarks need: test frameworks, a display for headless runs,
# and the independent readers that check the program's files.
if [ "$with_tests" -eq 1 ]; then
  packages+=(
    libgtest-dev libgmock-dev libbenchmark-dev locales
    xvfb xauth xdotool openbox
    sqlite3 python3-openpyxl python3-pandas libreoffice-calc-nogui chromium unzip
  )
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The decimal-comma test needs a German locale.
if [ "$with_tests" -eq 1 ] && ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  if [ -f /etc/locale.gen ]; then
    "${sudo_cmd[@]}" sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
  fi
  "${sudo_cmd[@]}" locale-gen >/dev/null
fi

launcher=()
if command -v ccache >/dev/null 2>&1; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi

if [ "$with_tests" -eq 1 ]; then
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQOR_BUILD_TESTS=ON "${launcher[@]}" >/dev/null
  # The build's wall and CPU time, for comparing machines.
  TIMEFORMAT='build: %R s wall, %U s user CPU, %S s system CPU'
  time cmake --build "$build" -j"$(nproc)"
else
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQOR_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null
  cmake --build "$build" -j"$(nproc)" --target AI_QOR
fi
