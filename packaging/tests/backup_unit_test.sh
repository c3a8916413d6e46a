#!/usr/bin/env bash
# The daily backup's user timer and service from an installation of this
# build under a scratch prefix: systemd-analyze verify finds no fault in
# them, and the service's command, run as systemd runs it, copies the
# database of the working folder into backups/ there, keeps the newest 14
# and touches nothing else; with no working folder it fails and makes none.
#
#   backup_unit_test.sh <build dir>
#
# Exits 77 (skipped) when systemd-analyze is missing.
set -uo pipefail

command -v systemd-analyze >/dev/null \
  || { echo "SKIP: systemd-analyze is not installed (Debian package systemd)"; exit 77; }
. "$(dirname "$0")/scratch_install.sh" "$1" velmora-backup-unit

units="$prefix/lib/systemd/user"
for f in velmora-backup.service velmora-backup.timer; do
  [ -f "$units/$f" ] || { echo "FAIL: no unit at $units/$f"; exit 1; }
done

# The service names the launcher by the prefix it was configured for; the
# copy verified names the scratch installation's, so that systemd finds the
# command, and man finds the installed page.
mkdir -p "$work/units" "$work/runtime"
chmod 700 "$work/runtime"
sed -E "s|^ExecStart=[^ ]*/velmora |ExecStart=$prefix/bin/velmora |" "$units/velmora-backup.service" \
  >"$work/units/velmora-backup.service"
cp "$units/velmora-backup.timer" "$work/units/"
out=$(cd "$work/units" && MANPATH="$prefix/share/man" XDG_RUNTIME_DIR="$work/runtime" \
  systemd-analyze verify --user ./velmora-backup.timer ./velmora-backup.service 2>&1)
status=$?
if [ "$status" -ne 0 ] || [ -n "$out" ]; then
  printf '%s\n' "$out"
  fail "systemd-analyze verify: status $status"
fi
grep -qx 'OnCalendar=daily' "$units/velmora-backup.timer" || fail "the timer is not daily"
grep -qx 'Persistent=true' "$units/velmora-backup.timer" || fail "the timer does not make up a missed day"

# The service's command as systemd runs it, in a clean environment.
run=$(sed -n 's/^ExecStart=//p' "$units/velmora-backup.service")
run="$prefix/bin/velmora ${run#* }"
home="$work/home"
folder="$home/.local/share/velmora"

# No working folder yet: nothing to copy, a failure, and no folder made.
mkdir -p "$home"
# shellcheck disable=SC2086
env -i HOME="$home" PATH=/usr/bin:/bin $run >"$work/out" 2>"$work/err"
status=$?
[ "$status" -eq 1 ] || fail "no working folder: status $status, not 1"
grep -q "no working folder $folder: nothing to back up" "$work/err" || { cat "$work/err"; fail "no working folder: no line"; }
[ ! -e "$folder" ] || fail "no working folder: one was made"

# A working folder with its database, an old copy too many and a file of
# the user's in backups/.
mkdir -p "$folder/backups"
"$prefix/bin/velmora-dbtool" demo "$folder/velmora.db" --readings 500 >/dev/null || fail "dbtool demo"
printf 'velmora.db\n' >"$folder/sys.txt"
for day in $(seq -w 1 14); do
  cp "$folder/velmora.db" "$folder/backups/velmora-200001${day}-000000.db"
done
echo notes >"$folder/backups/notes.txt"
# shellcheck disable=SC2086
env -i HOME="$home" PATH=/usr/bin:/bin $run >"$work/out" 2>"$work/err"
status=$?
[ "$status" -eq 0 ] || { cat "$work/err"; fail "backup: status $status"; }
grep -q "^copied velmora.db to $folder/backups/velmora-[0-9]\{8\}-[0-9]\{6\}.db " "$work/out" \
  || { cat "$work/out"; fail "backup: no line naming the copy"; }
grep -q "^removed the older copy $folder/backups/velmora-20000101-000000.db$" "$work/out" \
  || { cat "$work/out"; fail "backup: the oldest copy was not removed"; }
count=$(find "$folder/backups" -name 'velmora-*.db' | wc -l)
[ "$count" -eq 14 ] || fail "backup: $count copies kept, not 14"
[ -f "$folder/backups/notes.txt" ] || fail "backup: a file of the user's was removed"
copy=$(find "$folder/backups" -newer "$folder/sys.txt" -name 'velmora-2*.db' | grep -v '/velmora-2000' | head -1)
if [ -z "$copy" ] || ! "$prefix/bin/velmora-dbtool" check "$copy" >/dev/null; then
  fail "backup: the copy is not a whole database"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "backup units: verified; the service copies the working folder's database and keeps 14"
