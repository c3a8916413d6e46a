#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test; then runs the protocol fuzzer briefly. Then a packager's
# Release build of everything (build-release), with its tests, and the Debian
# package made from it, which a test installs, starts and removes again (as
# root only). Warnings in our own code are errors in both builds.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh

build=${VELMORA_TEST_BUILD:-build-test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON -DVELMORA_BENCH=OFF \
  -DVELMORA_WERROR=ON >/dev/null
cmake --build "$build" -j "$(nproc)"

# Qt and fontconfig keep caches alive until exit; leaks are not what these runs look for.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# A throwaway PostgreSQL server for the tests that run on both engines.
pg_dir=$(mktemp -d /tmp/velmora-pg.XXXXXX)
cleanup() { bash scripts/pg-test-server.sh stop "$pg_dir" >/dev/null 2>&1 || true; rm -rf "$pg_dir"; }
trap cleanup EXIT
if uri=$(bash scripts/pg-test-server.sh start "$pg_dir"); then
  export VELMORA_TEST_PG_URI="$uri"
  echo "PostgreSQL test server: $uri"
elif [ "${CI:-}" = "true" ]; then
  echo "could not start the PostgreSQL test server" >&2
  exit 1
else
  echo "PostgreSQL test server not started: tests on PostgreSQL will be skipped" >&2
fi

# A short fuzzing run of the download protocol (see README for a longer one).
echo "Fuzzing the download protocol for 30 s (log: $build/fuzz.log)"
if ! bash scripts/fuzz.sh 30 >"$build/fuzz.log" 2>&1; then
  tail -n 60 "$build/fuzz.log"
  echo "the fuzzer found a failure" >&2
  exit 1
fi
grep -E '^stat::number_of_executed_units' "$build/fuzz.log" || true

ctest --test-dir "$build" --output-on-failure -j 2

# The Release build and the package (scripts/package.sh), tests and
# benchmarks included; the benchmarks are built, not run.
release=${VELMORA_RELEASE_BUILD:-build-release}
echo "Release build and Debian package in $release"
VELMORA_PACKAGE_BUILD=$release bash scripts/package.sh -DBUILD_TESTING=ON -DVELMORA_BENCH=ON \
  -DVELMORA_WERROR=ON -DVELMORA_PACKAGE_TEST=ON
(unset ASAN_OPTIONS UBSAN_OPTIONS; ctest --test-dir "$release" --output-on-failure -j 2)
