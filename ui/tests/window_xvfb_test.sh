#!/usr/bin/env bash
# The real program under a virtual X server, started in a folder without
# sys.txt: the failure is reported before the window appears, and once the
# box is closed the window comes up; where it stands on a screen that holds
# it and on one that does not; "退 出" ends it with exit code 0.
#
#   xvfb_window_test.sh <Project1>
#
# Exits 77 (skipped) when Xvfb or xdotool is missing.
set -uo pipefail

program=$(readlink -f "$1")
for tool in xvfb-run xdotool; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

work=$(mktemp -d /tmp/velmora-xvfb.XXXXXX)
trap 'rm -rf "$work"' EXIT

# One session on a screen of the given size; writes "x y width height rc".
cat > "$work/session.sh" <<'INNER'
set -u
program=$1 out=$2
cd "$(dirname "$out")"
"$program" >/dev/null 2>&1 &
pid=$!
# The start-up failure (no sys.txt) comes first, titled with the application
# title, while the main window is not yet on the screen.
box=$(timeout 15 xdotool search --sync --onlyvisible --name '^Project1$' | head -1)
if [ -z "$box" ]; then echo "no box" > "$out"; kill "$pid"; exit 0; fi
if xdotool search --onlyvisible --name 'Velmora' >/dev/null 2>&1; then
  echo "window before box" > "$out"; kill "$pid"; exit 0
fi
xdotool mousemove --window "$box" 5 5 key Return
win=$(timeout 15 xdotool search --sync --onlyvisible --name 'Velmora放电数采分析系统V1.0' | head -1)
if [ -z "$win" ]; then echo "no window" > "$out"; kill "$pid"; exit 0; fi
geometry=$(xdotool getwindowgeometry --shell "$win")
eval "$geometry"   # X Y WIDTH HEIGHT
menu=$((HEIGHT - 693))
# "退 出" (Button4) stands at 16,354 (121 x 33) in the client area under the menu bar.
xdotool mousemove --window "$win" 70 $((menu + 354 + 16)) click 1
for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then kill "$pid"; rc=running; else wait "$pid"; rc=$?; fi
echo "$X $Y $WIDTH $HEIGHT $rc" > "$out"
INNER

failures=0
check() {  # screen expected-x expected-y(or "bottom")
  local screen=$1 ex=$2 ey=$3
  local out="$work/$screen/result"
  mkdir -p "$work/$screen"
  timeout 60 xvfb-run -a -s "-screen 0 ${screen}x24" bash "$work/session.sh" "$program" "$out" \
    >/dev/null 2>&1
  local result
  result=$(cat "$out" 2>/dev/null || echo "no result")
  read -r x y w h rc <<<"$result"
  local sh=${screen#*x}
  [ "$ey" = bottom ] && ey=$((sh - h))
  if [ "$result" = "no result" ] || [ "$x" != "$ex" ] || [ "$y" != "$ey" ] || [ "$w" != 1278 ] \
     || [ "$rc" != 0 ]; then
    echo "FAIL on ${screen}: got '$result', expected x=$ex y=$ey width 1278 exit code 0"
    failures=$((failures + 1))
  else
    echo "ok   on ${screen}: window at $x,$y size ${w}x$h, exit code $rc"
  fi
}

# Room enough: the laid-out place.
check 2560x1440 530 482
# Too low and too narrow: moved just enough to stand wholly on the screen.
check 1600x900 322 bottom
# Wide enough but too low: only the top moves.
check 1920x1080 530 bottom

exit $((failures > 0))
