#!/usr/bin/env bash
# Sets up everything, builds, and starts the program.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QOR_BUILD_DIR:-$here/build}"
QOR_RERUN=scripts/run.sh "$here/scripts/setup.sh" "$build"
exec "$build/AI_QOR" "$@"
