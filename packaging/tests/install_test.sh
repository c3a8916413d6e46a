#!/usr/bin/env bash
# The Debian package on this system, as a user would have it: installs it
# with apt-get, starts "velmora" under a virtual X server with a fresh
# XDG_DATA_HOME (the window appears with no message box; the working folder
# then holds sys.txt and the database), starts it again (both kept as they
# were), verifies the collector's and the web view's units when
# systemd-analyze is there, starts the installed web view on a demo database
# and asks it for a page, then removes the package and checks that none of
# its files stay.
#
#   install_test.sh <package.deb>
#
# Changes the system: runs only as root, and exits 77 (skipped) otherwise, or
# when Xvfb or xdotool is missing. Prints the start times to the window shown.
set -uo pipefail

deb=$(readlink -f "$1")
if [ "$(id -u)" -ne 0 ]; then echo "SKIP: installing a package needs root"; exit 77; fi
for tool in apt-get xvfb-run xdotool; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
[ -f "$deb" ] || { echo "FAIL: no package at $1 (scripts/package.sh builds it)"; exit 1; }
installed() { dpkg-query -W -f='${Status}' velmora 2>/dev/null | grep -q 'install ok installed'; }
if installed; then
  echo "FAIL: velmora is installed on this system already; this test installs and removes it"
  exit 1
fi

work=$(mktemp -d /tmp/velmora-package.XXXXXX)
chmod 755 "$work"
cleanup() {
  installed && DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq velmora >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# What of the package's paths the system has before: only those may stay.
dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -e 's|^\./|/|' -e 's|/$||' | grep -v '^/\?$' >"$work/paths"
while read -r path; do
  [ -e "$path" ] || echo "$path"
done <"$work/paths" >"$work/new-paths"
grep -qx /usr/bin/velmora "$work/new-paths" || fail "the package does not bring /usr/bin/velmora"

if ! DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >"$work/apt.log" 2>&1; then
  cat "$work/apt.log"
  echo "FAIL: apt-get install"
  exit 1
fi
[ "$(command -v velmora)" = /usr/bin/velmora ] || fail "velmora is not on PATH"

# The user guide's page with its pictures, and the menu entry that opens it.
guide=/usr/share/velmora/guide/user-guide.zh-CN.html
[ -f "$guide" ] || fail "the package does not bring $guide"
for picture in $(grep -o '<img src="[^"]*"' "$guide" 2>/dev/null | sed 's/<img src="//; s/"$//'); do
  [ -f "$(dirname "$guide")/$picture" ] || fail "the guide's picture $picture is not installed"
done
grep -qx 'Exec=/usr/libexec/velmora/velmora-guide' /usr/share/applications/velmora-guide.desktop 2>/dev/null \
  || fail "no menu entry opens the guide through /usr/libexec/velmora/velmora-guide"

# The units as systemd reads them from the package, with the installed
# programs and manual pages.
for unit in /usr/lib/systemd/user/velmora-collect@.service /usr/lib/systemd/user/velmora-web.service \
            /usr/lib/systemd/system/velmora-web.service; do
  if [ ! -f "$unit" ]; then
    fail "the package does not bring $unit"
    continue
  fi
  bash "$(dirname "$0")/verify_unit.sh" "$unit"
  case $? in
    0 | 77) ;;
    *) fail "systemd-analyze verify of the installed $unit" ;;
  esac
done

# The installed web view: its version, a user made on standard input, and a
# server on a free port of 127.0.0.1 over a demo database that answers the
# login page, refuses the API without a session, and lets the user in; the
# database is the same afterwards.
if ! velmora-web --version | grep -q '^velmora-web '; then
  fail "velmora-web --version"
elif ! velmora-dbtool demo "$work/web.db" --readings 2000 --journal delete >/dev/null; then
  fail "velmora-dbtool demo for the web view"
elif ! printf 'install-test-password\n' | velmora-web user add lead --users "$work/web-users" >/dev/null 2>&1; then
  fail "velmora-web user add"
else
  sum=$(sha256sum <"$work/web.db")
  # Port 0: the server takes a free one and names it when it listens.
  velmora-web --database "$work/web.db" --users "$work/web-users" --listen 127.0.0.1:0 \
    >"$work/web.log" 2>&1 &
  web_pid=$!
  for _ in $(seq 100); do grep -q 'listening on' "$work/web.log" && break; sleep 0.1; done
  base=$(sed -n 's|^listening on \(http://127\.0\.0\.1:[0-9]*\).*|\1|p' "$work/web.log")
  code() { curl -s -o /dev/null -w '%{http_code}' "$@"; }
  [ "$(code "$base/login")" = 200 ] || { cat "$work/web.log"; fail "velmora-web: the login page does not answer 200"; }
  [ "$(code "$base/api/v1/overview")" = 401 ] || fail "velmora-web: the API answers without a session"
  curl -s -o /dev/null -c "$work/cookies" -H "Origin: $base" \
    --data-urlencode name=lead --data-urlencode password=install-test-password "$base/login"
  [ "$(code -b "$work/cookies" "$base/api/v1/overview")" = 200 ] || fail "velmora-web: the API refuses a signed-in user"
  kill "$web_pid" 2>/dev/null
  wait "$web_pid" 2>/dev/null
  [ "$(sha256sum <"$work/web.db")" = "$sum" ] || fail "velmora-web: the database changed"
fi

# The daily backup's timer and service, and the register template beside the guide.
for f in /usr/lib/systemd/user/velmora-backup.timer /usr/lib/systemd/user/velmora-backup.service \
         /usr/share/velmora/guide/设备台账模板.xlsx /usr/share/velmora/guide/设备台账模板.csv; do
  [ -f "$f" ] || fail "the package does not bring $f"
done

# One start under Xvfb, as a user with the given data home. Writes to $2:
# the milliseconds from the start to the window shown, or what went wrong.
cat >"$work/session.sh" <<'INNER'
set -u
data=$1 out=$2
caption='Velmora放电数采分析系统V1.0'
cd /
start=$(date +%s%N)
XDG_DATA_HOME="$data" velmora >"$out.log" 2>&1 &
pid=$!
win=""
for _ in $(seq 400); do
  win=$(xdotool search --onlyvisible --name "^$caption\$" 2>/dev/null | head -1)
  [ -n "$win" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.025
done
shown=$(date +%s%N)
if [ -z "$win" ]; then
  boxes=$(for w in $(xdotool search --onlyvisible --name . 2>/dev/null); do xdotool getwindowname "$w"; done)
  echo "no window; visible: ${boxes:-nothing}" >"$out"; kill "$pid" 2>/dev/null; exit 0
fi
# A box would stand before the window is shown; give a late one time too.
sleep 1
others=""
for w in $(xdotool search --onlyvisible --name . 2>/dev/null); do
  [ "$w" = "$win" ] && continue
  others="$others '$(xdotool getwindowname "$w")'"
done
if [ -n "$others" ]; then echo "box:$others" >"$out"; kill "$pid"; exit 0; fi
import -window root "$out.png" 2>/dev/null
kill "$pid"
wait "$pid" 2>/dev/null
echo "ms $(((shown - start) / 1000000))" >"$out"
INNER

session() {  # name data-home
  local out="$work/$1"
  timeout 90 xvfb-run -a -s "-screen 0 1600x900x24" bash "$work/session.sh" "$2" "$out" >/dev/null 2>&1
  local result
  result=$(cat "$out" 2>/dev/null || echo "no result")
  # xvfb-run -a can hand out a display whose server, started right after
  # the last one ended, did not come up: that start says so and is tried
  # once more on a fresh server.
  if [ "${result#ms }" = "$result" ] && grep -q "could not connect to display" "$out.log" 2>/dev/null; then
    sleep 2
    timeout 90 xvfb-run -a -s "-screen 0 1600x900x24" bash "$work/session.sh" "$2" "$out" >/dev/null 2>&1
    result=$(cat "$out" 2>/dev/null || echo "no result")
  fi
  case $result in
    "ms "*) echo "$1: window shown ${result#ms } ms after the start" ;;
    *) cat "$out.log" 2>/dev/null; fail "$1: $result" ;;
  esac
}

data="$work/data"
folder="$data/velmora"
session "first start" "$data"
[ "$(cat "$folder/sys.txt" 2>/dev/null)" = velmora.db ] || fail "first start: no sys.txt naming velmora.db"
velmora-dbtool check "$folder/velmora.db" >/dev/null || fail "first start: velmora.db is not a complete database"
before=$(cd "$folder" && sha256sum sys.txt velmora.db && stat -c '%n %y' sys.txt velmora.db)
sleep 1.1
session "second start" "$data"
after=$(cd "$folder" && sha256sum sys.txt velmora.db && stat -c '%n %y' sys.txt velmora.db)
[ "$before" = "$after" ] || fail "the second start changed sys.txt or the database"
if [ -n "${VELMORA_SCREENSHOT:-}" ]; then cp "$work/second start.png" "$VELMORA_SCREENSHOT"; fi

if ! DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq velmora >"$work/apt.log" 2>&1; then
  cat "$work/apt.log"
  fail "apt-get remove"
fi
installed && fail "velmora is still installed"
# Every file and folder it brought is gone again.
while read -r path; do
  [ -e "$path" ] && fail "left behind: $path"
done <"$work/new-paths"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "package: installed, started twice, removed"
