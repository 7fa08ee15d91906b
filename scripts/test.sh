#!/usr/bin/env bash
# Sets up everything, builds, and runs every test headless.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QOR_BUILD_DIR:-$here/build}"
QOR_RERUN=scripts/test.sh "$here/scripts/setup.sh" --tests "$build"
export QT_QPA_PLATFORM=offscreen
cd "$build"
# Xvfb gives the few tests that need a real window a display.
TIMEFORMAT='tests: %R s wall, %U s user CPU, %S s system CPU'
status=0
time xvfb-run -a -s "-screen 0 1920x1200x24" ctest --output-on-failure -j"$(nproc)" || status=$?
# CTest names the test files whose cases skipped; these are the cases, with their reasons.
log=Testing/Temporary/LastTest.log
if [ -f "$log" ] && grep -q '^\[  SKIPPED \] [A-Za-z].* ([0-9]* ms)$' "$log"; then
  echo "Cases that did not run:"
  awk '/: Skipped$/ { getline why; next }
       /^\[  SKIPPED \] [A-Za-z].* \([0-9]* ms\)$/ { print "  " $4 ": " why; why = "" }' "$log" | sort -u
fi
exit $status
