#!/usr/bin/env bash
# Every systemd unit an installation of this build brings, as systemd-analyze
# security rates it offline (the user manager's view for a user unit): its
# overall exposure stays at or below the level held for it here. A unit with
# no level held here is a failure, so that a new unit is rated when it comes.
#
#   unit_security_test.sh <build dir>
#
# Exits 77 (skipped) when systemd-analyze is missing or cannot rate a unit
# file offline (before systemd 250).
set -uo pipefail

# The highest exposure each unit may have (0 safest, 10 most exposed).
declare -A held=(
  # The port and the database in the home keep PrivateDevices= and
  # ProtectHome= away; 6.4 with what it has.
  [user/velmora-collect@.service]=6.5
  # The web view of a desk reads the database in the home; a user's manager
  # sets up no namespaces, so 6.2 with the system calls and addresses cut.
  [user/velmora-web.service]=6.3
  # The web view on a server: a user of its own, nothing writable, no device,
  # no capability, no view of other processes; 1.2, what the network it
  # serves leaves.
  [system/velmora-web.service]=1.3
  # No network, no port; the settings that need a mount namespace stay out
  # of a user's unit. 5.9 with what it has.
  [user/velmora-backup.service]=6.0
  # A timer runs nothing itself (the tool rates it as a service with no
  # setting at all): its service above is what runs.
  [user/velmora-backup.timer]=10
)

command -v systemd-analyze >/dev/null \
  || { echo "SKIP: systemd-analyze is not installed (Debian package systemd)"; exit 77; }
. "$(dirname "$0")/scratch_install.sh" "$1" velmora-unit-security
mkdir -p "$work/runtime"
chmod 700 "$work/runtime"

units=$(cd "$prefix/lib/systemd" 2>/dev/null \
  && find . -type f \( -name '*.service' -o -name '*.socket' -o -name '*.timer' -o -name '*.path' \) \
  | sed 's|^\./||' | sort)
[ -n "$units" ] || { echo "FAIL: no unit installed under $prefix/lib/systemd"; exit 1; }

for unit in $units; do
  scope=()
  [ "${unit%%/*}" = user ] && scope=(--user)
  out=$(cd "$prefix/lib/systemd/${unit%/*}" \
    && XDG_RUNTIME_DIR="$work/runtime" systemd-analyze security --offline=yes "${scope[@]}" "./${unit##*/}" 2>&1)
  level=$(printf '%s\n' "$out" | sed -n 's/.*Overall exposure level for .*: \([0-9.]*\) .*/\1/p')
  if [ -z "$level" ]; then
    printf '%s\n' "$out"
    echo "SKIP: systemd-analyze cannot rate $unit offline"
    exit 77
  fi
  max=${held[$unit]:-}
  if [ -z "$max" ]; then
    fail "$unit: exposure $level, and no level is held for it in $(basename "$0")"
  elif awk -v level="$level" -v max="$max" 'BEGIN { exit !(level > max) }'; then
    printf '%s\n' "$out" | grep '✗'
    fail "$unit: exposure $level, above $max"
  else
    echo "$unit: exposure $level (at most $max)"
  fi
done

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
