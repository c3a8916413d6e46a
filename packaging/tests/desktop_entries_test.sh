#!/usr/bin/env bash
# The package's menu entries as desktop-file-validate reads them: no error,
# no warning. Exits 77 (skipped) without desktop-file-validate
# (desktop-file-utils).
#
#   desktop_entries_test.sh ENTRY.desktop...
set -uo pipefail
command -v desktop-file-validate >/dev/null || { echo "SKIP: desktop-file-validate is not installed"; exit 77; }

failures=0
for entry in "$@"; do
  if [ ! -f "$entry" ]; then
    echo "FAIL: $entry is missing"
    failures=$((failures + 1))
    continue
  fi
  # It prints nothing for a clean entry; hints are not faults.
  out=$(desktop-file-validate "$entry" 2>&1 | grep -v ': hint: ')
  if [ -n "$out" ]; then
    echo "FAIL: $entry"
    echo "$out"
    failures=$((failures + 1))
  else
    echo "ok: $entry"
  fi
done
[ "$failures" -eq 0 ]
