#!/usr/bin/env bash
# The device register template as it is installed: velmora-import register
# takes each file unchanged into a new, empty database and adds its two
# devices on one new line; the template is the importer's, so a change of the
# columns it knows shows here.
#
#   register_template_test.sh VELMORA_IMPORT VELMORA_DBTOOL TEMPLATE.xlsx TEMPLATE.csv
set -uo pipefail
import=$1 dbtool=$2
shift 2
command -v sqlite3 >/dev/null || { echo "SKIP: sqlite3 is not installed"; exit 77; }
work=$(mktemp -d /tmp/velmora-template.XXXXXX)
trap 'rm -rf "$work"' EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for template in "$@"; do
  name=$(basename "$template")
  db="$work/$name.db"
  "$dbtool" create "$db" >/dev/null || { fail "$name: dbtool create"; continue; }
  LANG=C.UTF-8 "$import" register "$template" --database "$db" >"$work/out" 2>"$work/err"
  status=$?
  [ "$status" -eq 0 ] || { cat "$work/out" "$work/err"; fail "$name: velmora-import status $status"; continue; }
  got=$(sqlite3 -separator ' ' "$db" \
    "select d.produ_id, l.line_name, d.tow_name, d.ABC from tab_id_name d
     join tab_line_info l on l.line_id = d.line_id order by d.produ_id")
  want=$'201901020001 示例线路 001 A\n201901020002 示例线路 001 B'
  [ "$got" = "$want" ] || fail "$name: the register holds '$got'"
done
[ $# -eq 2 ] || fail "two templates expected, got $#"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "register template: each file imports unchanged, two devices"
