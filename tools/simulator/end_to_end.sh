#!/usr/bin/env bash
# end_to_end.sh DEMO SIMULATOR: a 255-record download between the two tools
# over a socat pseudo-terminal pair; the desk's log must end with the lines
# the simulator says the records decode to.
set -euo pipefail
demo=$1
sim=$2
dir=$(mktemp -d /tmp/velmora-e2e.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT

socat pty,raw,echo=0,link="$dir/ttyA" pty,raw,echo=0,link="$dir/ttyB" &
pids+=($!)
for _ in $(seq 50); do [ -e "$dir/ttyA" ] && [ -e "$dir/ttyB" ] && break; sleep 0.1; done

"$demo" "$dir/ttyA" --frames 1 --no-pause >"$dir/desk.log" 2>"$dir/desk.err" &
pids+=($!)
# The desk discards whatever is pending when it opens the port: start the
# handheld only once it listens.
for _ in $(seq 100); do grep -q listening "$dir/desk.err" && break; sleep 0.1; done
grep -q listening "$dir/desk.err" || { cat "$dir/desk.err" >&2; exit 1; }
"$sim" "$dir/ttyB" --records 255 --timeout-ms 5000 >"$dir/sim.out"
wait "${pids[1]}"

# What the simulator expects, from "解析接收到的数据：" on.
sed -n '/^解析接收到的数据：$/,/^simulator: OK/p' "$dir/sim.out" | sed '$d' >"$dir/expected"
tail -n "$(wc -l <"$dir/expected")" "$dir/desk.log" >"$dir/actual"
if ! diff -u "$dir/expected" "$dir/actual"; then
  echo "the desk's log does not match the records sent" >&2
  exit 1
fi
grep -qx '数据包个数：255' "$dir/desk.log"
grep -qx '数据校验正确' "$dir/desk.log"
echo "end-to-end download of 255 records: OK"
