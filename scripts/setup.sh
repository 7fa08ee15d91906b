#!/usr/bin/env bash
# Installs what QOR needs from Debian (only what is missing), then configures and builds.
# Usage: scripts/setup.sh [--tests] [build-dir]
#   without --tests: what the program needs, and the program alone is built;
#   with --tests: also the test tools and readers, and every test program is built.
# Installing needs root: the script is root, or sudo lets it be. Otherwise it prints the
# one line to run as root and exits with status 3 (nothing was installed or built).
# QOR_RERUN names the command to run again afterwards (the caller sets it).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
rerun="${QOR_RERUN:-scripts/setup.sh}"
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

# The decimal-comma test needs a German locale.
need_locale=0
if [ "$with_tests" -eq 1 ] && ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  need_locale=1
fi

# Root; or sudo, asking for a password at a terminal and never without one.
as_root=()
can_be_root() {
  if [ "$(id -u)" -eq 0 ]; then return 0; fi
  command -v sudo >/dev/null 2>&1 || return 1
  if [ -t 0 ] && [ -t 2 ]; then
    as_root=(sudo)
    sudo -n true 2>/dev/null && return 0
    echo "setup.sh: installing needs root; sudo asks for your password." >&2
    sudo -v && return 0
  else
    as_root=(sudo -n)
    sudo -n true 2>/dev/null && return 0
  fi
  as_root=()
  return 1
}

if { [ ${#missing[@]} -gt 0 ] || [ "$need_locale" -eq 1 ]; } && ! can_be_root; then
  line=()
  if [ ${#missing[@]} -gt 0 ]; then
    echo "setup.sh: these Debian packages are missing: ${missing[*]}" >&2
    line+=("apt-get update && apt-get install -y --no-install-recommends ${missing[*]}")
  fi
  if [ "$need_locale" -eq 1 ]; then
    echo "setup.sh: the de_DE.UTF-8 locale (for the decimal-comma test) is missing." >&2
    line+=("echo de_DE.UTF-8 UTF-8 >> /etc/locale.gen && locale-gen")
  fi
  joined="${line[0]}"
  for part in "${line[@]:1}"; do joined+=" && $part"; done
  {
    echo "Installing needs root, and this user cannot get it here (no sudo, or sudo refused)."
    echo "Run this one line as root (for example after su -):"
    echo
    echo "    $joined"
    echo
    echo "then run $rerun again."
  } >&2
  exit 3
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup.sh: installing ${#missing[@]} Debian packages and what they need" \
       "(on a fresh machine this takes a while; apt shows its progress):"
  echo "  ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${as_root[@]}" apt-get update
  "${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

if [ "$need_locale" -eq 1 ]; then
  echo "setup.sh: making the de_DE.UTF-8 locale (for the decimal-comma test)"
  if [ -f /etc/locale.gen ]; then
    "${as_root[@]}" sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | "${as_root[@]}" tee -a /etc/locale.gen >/dev/null
  fi
  "${as_root[@]}" locale-gen >/dev/null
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
