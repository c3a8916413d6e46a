#!/usr/bin/env bash
# Builds the program (Release, in build/) and starts it in a working folder of
# its own, run/, on a demo database made there on first use.
#
#   bash scripts/start.sh
#
# The program reads the database's path from the first line of sys.txt in the
# folder it starts from; run/sys.txt names run/demo.db (by a relative path,
# which keeps it well under the 60 bytes the program accepts). An existing
# run/demo.db or run/sys.txt is kept as it is: delete them to start afresh.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh

build="$root/build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BENCH=OFF >/dev/null
cmake --build "$build" --target Project1 velmora-dbtool

run="$root/run"
mkdir -p "$run"
if [ ! -e "$run/demo.db" ]; then
  echo "Making the demo database run/demo.db ..."
  "$build/tools/dbtool/velmora-dbtool" demo "$run/demo.db" --readings 100000
fi
if [ ! -e "$run/sys.txt" ]; then
  printf 'demo.db\n' > "$run/sys.txt"
fi

cd "$run"
exec "$build/ui/Project1"
