#!/usr/bin/env bash
# bench.sh: builds the benchmarks in Release into build-bench and runs every
# benchmark executable there (bench/<module>/bench_*). Extra arguments go to each
# executable (for example --benchmark_filter=Frame).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
build=${VELMORA_BENCH_BUILD:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

status=0
found=0
for exe in "$build"/bench/*/bench_*; do
  [ -f "$exe" ] && [ -x "$exe" ] || continue
  found=1
  echo "== $(basename "$exe")"
  "$exe" "$@" || status=1
done
if [ "$found" -eq 0 ]; then
  echo "no benchmark executables in $build/bench" >&2
  exit 1
fi
exit $status
