#!/usr/bin/env bash
# The launcher from an installation of this build under a scratch prefix:
# the working folder, the first start's database and sys.txt, later starts,
# an existing sys.txt, and the program started in that folder.
#
#   launcher_test.sh <build dir>
#
# The program runs off screen (QT_QPA_PLATFORM=offscreen) and is stopped once
# it has started.
set -uo pipefail

. "$(dirname "$0")/scratch_install.sh" "$1" velmora-launcher
launcher="$prefix/bin/velmora"
program=$(readlink -f "$prefix/libexec/velmora/Project1")
dbtool="$prefix/bin/velmora-dbtool"

# Starts the launcher with the given environment, waits until it has become
# the program, notes the program's folder in $started_in, and stops it.
started_in=""
start() {
  started_in=""
  env "$@" QT_QPA_PLATFORM=offscreen "$launcher" >"$work/launcher.log" 2>&1 &
  local pid=$! i
  for i in $(seq 200); do
    if [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$program" ]; then
      started_in=$(readlink "/proc/$pid/cwd")
      break
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  [ -n "$started_in" ] || { cat "$work/launcher.log"; fail "$* : the program did not start"; }
}

sum() { sha256sum "$1" 2>/dev/null | cut -d' ' -f1; }
stamp() { stat -c %y "$1" 2>/dev/null; }

# First start: the folder, under a data home that does not exist yet, gets
# an empty database and a sys.txt naming it.
home="$work/home"
mkdir -p "$home"
data="$work/data/nested"
start HOME="$home" XDG_DATA_HOME="$data"
folder="$data/velmora"
[ "$started_in" = "$folder" ] || fail "first start: the program ran in '$started_in', not $folder"
[ "$(cat "$folder/sys.txt" 2>/dev/null)" = "velmora.db" ] || fail "first start: sys.txt does not name velmora.db"
"$dbtool" check "$folder/velmora.db" >/dev/null || fail "first start: velmora.db is not a complete database"
"$dbtool" check "$folder/velmora.db" | grep -q '^journal: wal ' \
  || fail "first start: velmora.db does not keep SQLite's write-ahead log"
leftovers=$(find "$folder" -name '.*' -newer "$work/install.log" | head -1)
[ -z "$leftovers" ] || fail "first start left a temporary file: $leftovers"

# Later starts keep both files exactly.
sys_before=$(sum "$folder/sys.txt") db_before=$(sum "$folder/velmora.db")
sys_stamp=$(stamp "$folder/sys.txt")
sleep 1.1
start HOME="$home" XDG_DATA_HOME="$data"
[ "$started_in" = "$folder" ] || fail "second start: the program ran in '$started_in'"
[ "$(sum "$folder/sys.txt")" = "$sys_before" ] || fail "second start changed sys.txt"
[ "$(sum "$folder/velmora.db")" = "$db_before" ] || fail "second start changed velmora.db"
[ "$(stamp "$folder/sys.txt")" = "$sys_stamp" ] || fail "second start rewrote sys.txt"

# An existing sys.txt is never touched, even when what it names is missing,
# and no database is made beside it.
other="$work/other/velmora"
mkdir -p "$other"
printf 'postgresql://velmora@dbhost/velmora\n' >"$other/sys.txt"
sys_before=$(sum "$other/sys.txt")
start HOME="$home" XDG_DATA_HOME="$work/other"
[ "$(sum "$other/sys.txt")" = "$sys_before" ] || fail "an existing sys.txt was changed"
[ ! -e "$other/velmora.db" ] || fail "a database was made beside an existing sys.txt"
[ "$started_in" = "$other" ] || fail "existing sys.txt: the program ran in '$started_in'"

# sys.txt deleted, the database kept: the database is reused as it is.
rm "$folder/sys.txt"
db_before=$(sum "$folder/velmora.db")
start HOME="$home" XDG_DATA_HOME="$data"
[ "$(cat "$folder/sys.txt" 2>/dev/null)" = "velmora.db" ] || fail "sys.txt was not written again"
[ "$(sum "$folder/velmora.db")" = "$db_before" ] || fail "the kept database was replaced"

# Without XDG_DATA_HOME, or with a relative one (to be ignored), the folder
# is ~/.local/share/velmora.
for setting in "-u XDG_DATA_HOME" "XDG_DATA_HOME=relative/data"; do
  rm -rf "$home/.local"
  # shellcheck disable=SC2086
  start $setting HOME="$home"
  [ "$started_in" = "$home/.local/share/velmora" ] || fail "$setting: the program ran in '$started_in'"
  [ -f "$home/.local/share/velmora/sys.txt" ] || fail "$setting: no sys.txt in ~/.local/share/velmora"
done

# Every path quoted: the installation and the data home in folders whose
# names hold spaces, both quotes and the shell's own characters.
odd="$work/a b 'c\" \$d *;"
if cmake --install "$build" --prefix "$odd/prefix" >"$work/install-odd.log" 2>&1; then
  kept_launcher=$launcher kept_program=$program
  launcher="$odd/prefix/bin/velmora"
  program=$(readlink -f "$odd/prefix/libexec/velmora/Project1")
  start HOME="$home" XDG_DATA_HOME="$odd/data"
  [ "$started_in" = "$odd/data/velmora" ] || fail "odd folder names: the program ran in '$started_in'"
  [ "$(cat "$odd/data/velmora/sys.txt" 2>/dev/null)" = velmora.db ] || fail "odd folder names: no sys.txt naming velmora.db"
  "$dbtool" check "$odd/data/velmora/velmora.db" >/dev/null || fail "odd folder names: velmora.db is not a complete database"
  launcher=$kept_launcher program=$kept_program
else
  cat "$work/install-odd.log"
  fail "cmake --install into '$odd'"
fi

# "velmora --collect DEVICE" (the user unit's command): the collector serves
# the port in the same working folder, after the same first start, and keeps
# the readings in the database of sys.txt there. Without a device: usage, 2.
env HOME="$home" XDG_DATA_HOME="$work/collect-data" "$launcher" --collect >/dev/null 2>"$work/usage.log"
status=$?
[ "$status" -eq 2 ] || fail "--collect without a device: status $status, not 2"
grep -qF 'usage: velmora [--collect DEVICE | --backup [--keep N] | --web [OPTION...]]' "$work/usage.log" \
  || fail "--collect without a device: no usage line"
[ ! -e "$work/collect-data" ] || fail "--collect without a device made the working folder"
if command -v socat >/dev/null; then
  socat pty,raw,echo=0,link="$work/ttyA" pty,raw,echo=0,link="$work/ttyB" 2>/dev/null &
  socat_pid=$!
  for _ in $(seq 50); do [ -e "$work/ttyA" ] && break; sleep 0.1; done
  env HOME="$home" XDG_DATA_HOME="$work/collect-data" "$launcher" --collect "$work/ttyA" \
    >/dev/null 2>"$work/collect.log" &
  pid=$!
  for _ in $(seq 100); do grep -q serving "$work/collect.log" && break; sleep 0.05; done
  collect_folder="$work/collect-data/velmora"
  if grep -q "serving the handheld on $work/ttyA; readings go to velmora.db" "$work/collect.log"; then
    [ "$(readlink "/proc/$pid/cwd")" = "$collect_folder" ] || fail "--collect: served in '$(readlink "/proc/$pid/cwd")'"
    [ "$(cat "$collect_folder/sys.txt" 2>/dev/null)" = velmora.db ] || fail "--collect: no first start"
  else
    cat "$work/collect.log"
    fail "--collect: the collector does not serve the port with the folder's database"
  fi
  kill "$pid" 2>/dev/null
  wait "$pid"
  status=$?
  [ "$status" -eq 0 ] || fail "--collect: stopped by SIGTERM with status $status"
  kill "$socat_pid" 2>/dev/null
  wait "$socat_pid" 2>/dev/null
else
  echo "SKIP: --collect on a port: socat is not installed"
fi

# "velmora --web OPTION..." (the web view's user unit): velmora-web gets the
# options, in the working folder after the same first start.
if [ -x "$prefix/bin/velmora-web" ]; then
  out=$(env HOME="$home" XDG_DATA_HOME="$work/web-data" "$launcher" --web --version 2>&1)
  case $out in
    "velmora-web "*) ;;
    *) fail "--web --version: '$out'" ;;
  esac
  [ "$(cat "$work/web-data/velmora/sys.txt" 2>/dev/null)" = velmora.db ] || fail "--web: no first start"
else
  echo "SKIP: --web: velmora-web is not built"
fi

# A first start that fails ends with status 1 and a line on standard error,
# before the program starts: a working folder beneath a file, and (where a
# small file system can be mounted) a disk too full for the database. Without
# a display no box is tried (the box itself: launcher_failure_test.sh).
touch "$work/a-file"
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_DATA_HOME="$work/a-file/data" QT_QPA_PLATFORM=offscreen \
  "$launcher" >/dev/null 2>"$work/failed.log"
status=$?
[ "$status" -eq 1 ] || fail "working folder beneath a file: status $status, not 1"
grep -qx "velmora: cannot make the working folder $work/a-file/data/velmora" "$work/failed.log" \
  || { cat "$work/failed.log"; fail "working folder beneath a file: no line"; }
mkdir -p "$work/full"
if mount -t tmpfs -o size=64k tmpfs "$work/full" 2>/dev/null; then
  mkdir -p "$work/full/data/velmora"
  dd if=/dev/zero of="$work/full/filler" bs=4k 2>/dev/null
  env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_DATA_HOME="$work/full/data" QT_QPA_PLATFORM=offscreen \
    "$launcher" >/dev/null 2>"$work/failed.log"
  status=$?
  [ "$status" -eq 1 ] || fail "full disk: status $status, not 1"
  grep -q "^velmora: could not make the database $work/full/data/velmora/velmora.db$" "$work/failed.log" \
    || { cat "$work/failed.log"; fail "full disk: no line"; }
  leftovers=$(find "$work/full/data/velmora" -mindepth 1 | head -3)
  [ -z "$leftovers" ] || fail "full disk: left $leftovers"
  umount "$work/full"
else
  echo "SKIP: a full disk at the first start: cannot mount a small file system here"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "launcher: all cases passed"
