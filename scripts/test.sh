#!/usr/bin/env bash
# Sets up everything, builds, and runs every test headless.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QOR_BUILD_DIR:-$here/build}"
"$here/scripts/setup.sh" --tests "$build"
export QT_QPA_PLATFORM=offscreen
cd "$build"
# Xvfb gives the few tests that need a real window a display.
TIMEFORMAT='tests: %R s wall, %U s user CPU, %S s system CPU'
time xvfb-run -a -s "-screen 0 1920x1200x24" ctest --output-on-failure -j"$(nproc)"
