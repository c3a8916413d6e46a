#!/usr/bin/env bash
# verify_unit.sh TEMPLATE [BINDIR]: systemd-analyze verify on an instance of
# the collector's user unit template (verify takes no template), as the
# user's manager would read it; with BINDIR, the instance starts the launcher
# of BINDIR in place of the one the template names. Any output is a fault:
# systemd-analyze prints some warnings without failing on them. Exit 77 when
# systemd-analyze is missing.
set -uo pipefail
template=$1
bindir=${2:-}
command -v systemd-analyze >/dev/null || { echo "SKIP: systemd-analyze is not installed (Debian package systemd)"; exit 77; }
work=$(mktemp -d /tmp/velmora-verify.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/units" "$work/runtime"
chmod 700 "$work/runtime"
instance="$work/units/velmora-collect@ttyUSB0.service"
if [ -n "$bindir" ]; then
  sed -E "s|^ExecStart=[^ ]*/velmora |ExecStart=$bindir/velmora |" "$template" >"$instance"
else
  cp "$template" "$instance"
fi
out=$(cd "$work/units" && XDG_RUNTIME_DIR="$work/runtime" systemd-analyze verify --user "./${instance##*/}" 2>&1)
status=$?
if [ "$status" -ne 0 ] || [ -n "$out" ]; then
  printf '%s\n' "$out"
  echo "systemd-analyze verify: status $status"
  exit 1
fi
