#!/usr/bin/env bash
# The launcher started as the menu starts it (a display, no terminal) when
# its first start fails: a message box titled "Velmora 无法启动" comes up,
# the line on standard error is still written, and after the box is closed
# the launcher ends with status 1 and no window of the program was made.
#
#   launcher_failure_test.sh <build dir>
#
# Runs under its own Xvfb server; exits 77 (skipped) without xvfb-run or
# xdotool.
set -uo pipefail

for tool in xvfb-run xdotool; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
. "$(dirname "$0")/scratch_install.sh" "$1" velmora-launcher-failure
touch "$work/a-file"

cat >"$work/session.sh" <<'SESSION'
# In the Xvfb session: the launcher with standard error to a file, as a menu
# entry runs it; the box is looked for, its title noted, and closed.
launcher=$1 work=$2
env HOME="$work" XDG_DATA_HOME="$work/a-file/data" "$launcher" >/dev/null 2>"$work/stderr" </dev/null &
pid=$!
box=""
for _ in $(seq 100); do
  box=$(xdotool search --name 'Velmora 无法启动' 2>/dev/null | head -1)
  [ -n "$box" ] && break
  sleep 0.1
done
if [ -n "$box" ]; then
  xdotool getwindowname "$box" >"$work/title"
  xdotool search --name 'Velmora' 2>/dev/null | while read -r w; do xdotool getwindowname "$w"; done >"$work/windows"
  xdotool windowfocus --sync "$box" 2>/dev/null
  xdotool key --window "$box" Return
fi
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill "$pid" 2>/dev/null
wait "$pid"
echo $? >"$work/status"
SESSION

timeout 90 xvfb-run -a -s "-screen 0 1024x768x24" bash "$work/session.sh" "$prefix/bin/velmora" "$work" \
  >/dev/null 2>&1

[ "$(cat "$work/title" 2>/dev/null)" = 'Velmora 无法启动' ] || fail "no message box came up"
[ "$(cat "$work/status" 2>/dev/null)" = 1 ] || fail "status $(cat "$work/status" 2>/dev/null), not 1, after the box"
grep -qx "velmora: cannot make the working folder $work/a-file/data/velmora" "$work/stderr" 2>/dev/null \
  || { cat "$work/stderr" 2>/dev/null; fail "the line on standard error is missing"; }
if grep -qv '^Velmora 无法启动$' "$work/windows" 2>/dev/null; then
  fail "a window other than the box: $(cat "$work/windows")"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "launcher failure: a message box, the line on standard error, status 1"
