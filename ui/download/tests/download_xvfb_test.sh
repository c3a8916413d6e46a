#!/usr/bin/env bash
# The real program under a virtual X server, with the handheld simulator on
# the far end of a pseudo-terminal pair: type the port into the port box,
# press "数据下载", let the simulator complete one exchange, then read the
# download log back out of the window (select all, copy, read the clipboard)
# and compare it with what the simulator says the records decode to. Ends
# with "退 出" and exit code 0.
#
#   xvfb_download_test.sh <Project1> <velmora-simulator> <velmora-dbtool>
#
# Exits 77 (skipped) when Xvfb, xdotool, xclip or socat is missing.
set -uo pipefail

program=$(readlink -f "$1") simulator=$(readlink -f "$2") dbtool=$(readlink -f "$3")
for tool in xvfb-run xdotool xclip socat; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

work=$(mktemp -d /tmp/velmora-dl.XXXXXX)
socat_pid=
cleanup() { [ -n "$socat_pid" ] && kill "$socat_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

"$dbtool" demo "$work/demo.db" --readings 50 --devices 20 >/dev/null || { echo "FAIL: dbtool"; exit 1; }
printf 'demo.db\n' > "$work/sys.txt"

socat pty,raw,echo=0,link="$work/ttyA" pty,raw,echo=0,link="$work/ttyB" 2>/dev/null &
socat_pid=$!
for _ in $(seq 50); do [ -e "$work/ttyA" ] && [ -e "$work/ttyB" ] && break; sleep 0.1; done
[ -e "$work/ttyA" ] || { echo "FAIL: socat made no terminals"; exit 1; }

cat > "$work/session.sh" <<'INNER'
set -u
program=$1 simulator=$2 work=$3
cd "$work"
"$program" >"$work/program.out" 2>&1 &
pid=$!
win=$(timeout 15 xdotool search --sync --onlyvisible --name 'Velmora放电数采分析系统V1.0' | head -1)
[ -n "$win" ] || { echo "no window" > "$work/result"; kill "$pid"; exit 0; }
eval "$(xdotool getwindowgeometry --shell "$win")"
menu=$((HEIGHT - 693))
sleep 0.3
# The port box (CB_comm, 104,24 in the panel at the top of page 0; the page
# control stands at 160,0: the box runs from x 264), then "数据下载" (Button1, 320,24) on the page.
xdotool mousemove --window "$win" 330 $((menu + 40)) click 1
xdotool key ctrl+a BackSpace
xdotool type --delay 5 "$work/ttyA"
xdotool mousemove --window "$win" 540 $((menu + 42)) click 1
sleep 0.5
"$simulator" "$work/ttyB" --records 3 --timeout-ms 15000 > "$work/sim.out" 2>&1
echo "simulator exit $?" > "$work/sim.rc"
sleep 0.5
# Memo1 (0,96 on the page): select all, copy, read the clipboard while the
# program still runs (it owns the clipboard).
xdotool mousemove --window "$win" 600 $((menu + 400)) click 1
xdotool key ctrl+a ctrl+c
sleep 0.3
xclip -o -selection clipboard > "$work/memo.txt" 2>/dev/null
[ -n "$(tail -c 1 "$work/memo.txt")" ] && echo >> "$work/memo.txt"   # the log's last line has no line end
# "退 出" (Button4, 16,354).
xdotool mousemove --window "$win" 70 $((menu + 370)) click 1
for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then kill "$pid"; rc=running; else wait "$pid"; rc=$?; fi
echo "$rc" > "$work/result"
INNER

timeout 90 xvfb-run -a -s "-screen 0 1600x900x24" bash "$work/session.sh" "$program" "$simulator" "$work" \
  >/dev/null 2>&1

fail() { echo "FAIL: $*"; for f in sim.out memo.txt program.out; do echo "--- $f"; cat "$work/$f" 2>/dev/null; done; exit 1; }
[ "$(cat "$work/result" 2>/dev/null)" = 0 ] || fail "program exit: $(cat "$work/result" 2>/dev/null)"
[ "$(cat "$work/sim.rc" 2>/dev/null)" = "simulator exit 0" ] || fail "the exchange did not complete"

# The log's end must be what the simulator says the records decode to.
sed -n '/^解析接收到的数据：$/,/^velmora-simulator: OK/p' "$work/sim.out" | sed '$d' > "$work/expected"
[ -s "$work/expected" ] || fail "the simulator printed no expected lines"
tail -n "$(wc -l < "$work/expected")" "$work/memo.txt" > "$work/actual"
diff -u "$work/expected" "$work/actual" || fail "the log read from the window differs"
grep -qx '数据校验正确' "$work/memo.txt" || fail "no checksum line in the log"
echo "ok: one exchange of 3 records shown in the window's log; exit code 0"
