#!/usr/bin/env bash
# verify_unit.sh UNIT [BINDIR]: systemd-analyze verify on a unit as its
# manager would read it: the user's, or the system's for a unit in a folder
# named system; a template (NAME@.service) as its instance NAME@ttyUSB0
# (verify takes no template). With BINDIR, the unit starts the program of
# BINDIR in place of the one it names. Any output is a fault: systemd-analyze
# prints some warnings without failing on them. Exit 77 when systemd-analyze
# is missing.
set -uo pipefail
unit=$1
bindir=${2:-}
command -v systemd-analyze >/dev/null || { echo "SKIP: systemd-analyze is not installed (Debian package systemd)"; exit 77; }
work=$(mktemp -d /tmp/velmora-verify.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/units" "$work/runtime"
chmod 700 "$work/runtime"
name=$(basename "$unit")
name=${name/@./@ttyUSB0.}
scope=--user
[ "$(basename "$(dirname "$(readlink -f "$unit")")")" = system ] && scope=--system
instance="$work/units/$name"
if [ -n "$bindir" ]; then
  sed -E "s|^ExecStart=[^ ]*/(velmora[^ ]*) |ExecStart=$bindir/\1 |" "$unit" >"$instance"
else
  cp "$unit" "$instance"
fi
out=$(cd "$work/units" && XDG_RUNTIME_DIR="$work/runtime" systemd-analyze verify "$scope" "./$name" 2>&1)
status=$?
if [ "$status" -ne 0 ] || [ -n "$out" ]; then
  printf '%s\n' "$out"
  echo "systemd-analyze verify: status $status"
  exit 1
fi
