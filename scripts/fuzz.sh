#!/usr/bin/env bash
# fuzz.sh SECONDS: builds the download protocol's libFuzzer target with clang
# (into build-fuzz, or $VELMORA_FUZZ_BUILD) and runs it for SECONDS seconds.
# Exits non-zero when the fuzzer finds a crash, a sanitizer report or a leak;
# the crashing input is left in the build directory's artifacts folder.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
build=${VELMORA_FUZZ_BUILD:-build-fuzz}

if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DVELMORA_FUZZ=ON -DVELMORA_BENCH=OFF -DBUILD_TESTING=OFF >/dev/null
fi
cmake --build "$build" --target download_fuzz -j "$(nproc)"

corpus="$build/fuzz-corpus"
artifacts="$build/fuzz-artifacts/"
mkdir -p "$corpus" "$artifacts"
# Seeds: a request and the worked frame, each in both starting states.
printf '\x00req' >"$corpus/seed-req"
printf '\x01req' >"$corpus/seed-req-in-data"
printf '\xff\x64\x61\x74\x61\x10\x00\xe7\x87\x0e\x08\x23\x00\x00\x00\xa2\x57\x37\x14\x04\x01\x01\x00\x9b' \
  >"$corpus/seed-frame"
printf '\x01\x64\x61\x74\x61\x00\x00\x9a' >"$corpus/seed-empty-frame"

"$build/download/fuzz/download_fuzz" -max_total_time="$seconds" -max_len=4200 \
  -artifact_prefix="$artifacts" -print_final_stats=1 "$corpus"
