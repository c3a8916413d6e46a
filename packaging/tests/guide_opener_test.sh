#!/usr/bin/env bash
# The menu entry "Velmora 用户指南" from an installation of this build under a
# scratch prefix: its Exec is the installed opener, and the opener hands
# xdg-open (here a stand-in that notes its argument) the installed page, whose
# pictures are beside it. Without the page it says so and exits 1.
#
#   guide_opener_test.sh <build dir>
set -uo pipefail

. "$(dirname "$0")/scratch_install.sh" "$1" velmora-guide-opener

entry="$prefix/share/applications/velmora-guide.desktop"
opener="$prefix/libexec/velmora/velmora-guide"
[ -f "$entry" ] || fail "no menu entry at $entry"
exec_line=$(grep '^Exec=' "$entry" 2>/dev/null)
case $exec_line in
  Exec=/*/libexec/velmora/velmora-guide) ;;
  *) fail "the menu entry runs '$exec_line', not the installed opener" ;;
esac
grep -qx 'Name=Velmora 用户指南' "$entry" || fail "the menu entry is not named 'Velmora 用户指南'"

mkdir "$work/bin"
cat >"$work/bin/xdg-open" <<STUB
#!/bin/sh
printf '%s\n' "\$@" >"$work/opened"
STUB
chmod +x "$work/bin/xdg-open"

PATH="$work/bin:$PATH" "$opener" >"$work/out" 2>&1 || fail "the opener exited $?: $(cat "$work/out")"
page=$(cat "$work/opened" 2>/dev/null)
if [ "$page" != "$(readlink -f "$prefix/share/velmora/guide/user-guide.zh-CN.html")" ]; then
  fail "xdg-open was given '$page'"
elif ! grep -q '<html lang="zh-CN">' "$page"; then
  fail "$page is not the guide's page"
else
  for picture in $(grep -o '<img src="[^"]*"' "$page" | sed 's/<img src="//; s/"$//'); do
    [ -f "$(dirname "$page")/$picture" ] || fail "picture $picture is not beside the installed page"
  done
fi

rm -f "$prefix/share/velmora/guide/user-guide.zh-CN.html" "$work/opened"
PATH="$work/bin:$PATH" "$opener" >"$work/out" 2>&1
rc=$?
[ "$rc" -eq 1 ] || fail "without the page the opener exited $rc, not 1"
grep -q 'the user guide is not installed' "$work/out" || fail "without the page the opener said: $(cat "$work/out")"
[ ! -e "$work/opened" ] || fail "without the page xdg-open was still run"

[ "$failures" -eq 0 ] && echo "guide opener: ok"
[ "$failures" -eq 0 ]
