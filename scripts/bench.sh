#!/usr/bin/env bash
# Builds and runs the benchmarks (not part of the tests).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QOR_BENCH_BUILD_DIR:-$here/build-bench}"
QOR_RERUN=scripts/bench.sh "$here/scripts/setup.sh" --tests "$build"
cmake -S "$here" -B "$build" -DQOR_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)"
export QT_QPA_PLATFORM=offscreen
status=0
for b in "$build"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@" || status=1
done
# The project file once more in a memory-backed folder, where no disk sync
# hides the program's own cost.
if [ -d /dev/shm ] && [ -x "$build/bench/bench_project_db" ]; then
  shm="$(mktemp -d /dev/shm/qor_bench_db.XXXXXX)"
  echo "== bench_project_db (memory-backed folder)"
  QOR_BENCH_DIR="$shm" "$build/bench/bench_project_db" "$@" || status=1
  rm -rf "$shm"
fi
exit $status
