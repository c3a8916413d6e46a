#!/usr/bin/env bash
# end_to_end_test.sh COLLECT SIMULATOR DBTOOL: the README's way of trying
# velmora-collect. A 255-record frame from the simulator over a socat
# pseudo-terminal pair, with the real pauses; velmora-collect (--once,
# database from sys.txt) must end with 0, log the records as the simulator
# says the desk decodes them, and leave exactly the simulator's 255 records.
set -euo pipefail
collect=$1
sim=$2
dbtool=$3
dir=$(mktemp -d /tmp/velmora-collect-e2e.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT

"$dbtool" create "$dir/readings.db" >/dev/null
printf '%s\r\n' "$dir/readings.db" >"$dir/sys.txt"
socat pty,raw,echo=0,link="$dir/ttyA" pty,raw,echo=0,link="$dir/ttyB" &
pids+=($!)
for _ in $(seq 50); do [ -e "$dir/ttyA" ] && [ -e "$dir/ttyB" ] && break; sleep 0.1; done

(cd "$dir" && exec "$collect" --port "$dir/ttyA" --once >"$dir/collect.out" 2>"$dir/collect.err") &
collectPid=$!
pids+=($collectPid)
for _ in $(seq 100); do grep -q serving "$dir/collect.err" && break; sleep 0.1; done
grep -q serving "$dir/collect.err" || { cat "$dir/collect.err" >&2; exit 1; }
"$sim" "$dir/ttyB" --records 255 --timeout-ms 6000 >"$dir/sim.out"
status=0
wait "$collectPid" || status=$?
if [ "$status" -ne 0 ]; then
  echo "velmora-collect ended with $status" >&2
  cat "$dir/collect.err" >&2
  exit 1
fi
grep -q '已保存255条记录到数据库' "$dir/collect.out"

# The desk's log without its time stamps: from "解析接收到的数据：" on, the lines
# the simulator says the records decode to.
sed 's/^[0-9-]* [0-9:.]* //' "$dir/collect.out" >"$dir/log"
sed -n '/^解析接收到的数据：$/,/^velmora-simulator: OK/p' "$dir/sim.out" | sed '$d' >"$dir/expected"
sed -n '/^解析接收到的数据：$/,$p' "$dir/log" | head -n "$(wc -l <"$dir/expected")" >"$dir/decoded"
if [ ! -s "$dir/expected" ] || ! diff -u "$dir/expected" "$dir/decoded"; then
  echo "the desk's log does not match the records sent" >&2
  exit 1
fi
grep -qx '数据包个数：255' "$dir/log"
grep -qx '数据校验正确' "$dir/log"

# The records the simulator sent, as the desk's log shows them, against the rows.
expected=$(sed -n '/^解析接收到的数据：$/,/^velmora-simulator: OK/p' "$dir/sim.out" |
  awk '/^设备ID:/{id=$0; sub(/^设备ID:/, "", id)}
       /^放电次数:/{n=$0; sub(/^放电次数:/, "", n)}
       /^电池状态：/{b=$0; sub(/^电池状态：/, "", b); print id "|" n "|" b}')
actual=$(/usr/bin/python3 - "$dir/readings.db" <<'PY'
import sqlite3, sys
for produ, count, battery in sqlite3.connect(sys.argv[1]).execute(
        "select produ_id, charge_time, bett_con from tab_charge order by id"):
    print(f"{produ}|{count}|{battery}")
PY
)
if [ "$expected" != "$actual" ]; then
  diff <(echo "$expected") <(echo "$actual") >&2 || true
  echo "the stored rows do not match the records sent" >&2
  exit 1
fi
echo "velmora-collect end to end, 255 records stored: OK"
