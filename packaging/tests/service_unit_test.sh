#!/usr/bin/env bash
# The collector's user unit from an installation of this build under a
# scratch prefix: systemd-analyze verify finds no fault in an instance of it
# (its command, its manual page, its keys), and the command it runs, on a
# port that is not there, ends with a code that Restart=on-failure restarts.
# Every other unit installed (the web view's user and system units) passes
# systemd-analyze verify too.
#
#   service_unit_test.sh <build dir>
#
# Exits 77 (skipped) when systemd-analyze is missing.
set -uo pipefail

. "$(dirname "$0")/scratch_install.sh" "$1" velmora-unit

template="$prefix/lib/systemd/user/velmora-collect@.service"
[ -f "$template" ] || { echo "FAIL: no unit at $template"; exit 1; }

# The unit names the launcher by the prefix it was configured for; the
# instance verified names the scratch installation's, so that systemd finds
# the command, and man finds the installed page.
MANPATH="$prefix/share/man" bash "$(dirname "$0")/verify_unit.sh" "$template" "$prefix/bin"
case $? in
  0) ;;
  77) exit 77 ;;
  *) fail "systemd-analyze verify" ;;
esac

for unit in "$prefix"/lib/systemd/user/*.service "$prefix"/lib/systemd/system/*.service; do
  [ -f "$unit" ] && [ "$unit" != "$template" ] || continue
  MANPATH="$prefix/share/man" bash "$(dirname "$0")/verify_unit.sh" "$unit" "$prefix/bin"
  [ $? -eq 0 ] || fail "systemd-analyze verify ${unit#"$prefix"/}"
done

# The unit's command on a port that is not there (the handheld not yet
# plugged in), as systemd runs it for instance ttyVelmoraNone: the collector
# ends with the port's code 6, a failure that the unit restarts, and says why
# on standard error, which goes to the journal.
home="$work/home"
mkdir -p "$home"
run=$(sed -n 's/^ExecStart=//p' "$template")
run="$prefix/bin/velmora ${run#* }"
run=${run//%I/ttyVelmoraNone}
# shellcheck disable=SC2086
env -i HOME="$home" PATH=/usr/bin:/bin $run >"$work/out" 2>"$work/err"
status=$?
[ "$status" -eq 6 ] || fail "missing port: status $status, not 6"
grep -q "cannot open the port '/dev/ttyVelmoraNone'" "$work/err" \
  || { cat "$work/err"; fail "missing port: standard error does not name the port"; }
[ -f "$home/.local/share/velmora/sys.txt" ] || fail "missing port: the working folder was not made as on the first start"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "service unit: verified, restarts on a missing port"
