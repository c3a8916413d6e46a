#!/usr/bin/env bash
# scripts/pictures.sh run from a build into a scratch folder, as a maintainer
# runs it to make the pictures of the README and the user guide again: the
# three pictures of the window are made, of the window's size, and the
# report's chart picture is made, or skipped with its line where LibreOffice
# is missing. The script itself checks that each click changed the window.
#
#   pictures_test.sh SOURCE BUILD
#
# Exits 77 (skipped) when the script does: Xvfb or xdotool missing.
set -uo pipefail
source=$1 build=$2

out=$(mktemp -d /tmp/velmora-pictures-test.XXXXXX)
trap 'rm -rf "$out"' EXIT
mkdir "$out/pictures"

bash "$source/scripts/pictures.sh" "$build" "$out/pictures" >"$out/log" 2>&1
rc=$?
cat "$out/log"
[ "$rc" -eq 77 ] && exit 77
[ "$rc" -eq 0 ] || { echo "FAIL: pictures.sh exited $rc"; exit 1; }

fail=0
sizes=()
for name in screenshot page1-editing page2-query; do
  picture="$out/pictures/$name.png"
  if ! size=$(identify -format '%wx%h' "$picture" 2>/dev/null); then
    echo "FAIL: $name.png was not written"
    fail=1
    continue
  fi
  sizes+=("$size")
  width=${size%x*} height=${size#*x}
  if [ "$width" -lt 1000 ] || [ "$height" -lt 600 ]; then
    echo "FAIL: $name.png is $size, not the whole window"
    fail=1
  fi
done
if [ "${#sizes[@]}" -eq 3 ] && { [ "${sizes[0]}" != "${sizes[1]}" ] || [ "${sizes[0]}" != "${sizes[2]}" ]; }; then
  echo "FAIL: the window's pictures differ in size: ${sizes[*]}"
  fail=1
fi

if grep -q '^SKIP: the report picture' "$out/log"; then
  [ ! -e "$out/pictures/report-chart.png" ] || { echo "FAIL: report-chart.png written after its skip line"; fail=1; }
elif ! width=$(identify -format '%w' "$out/pictures/report-chart.png" 2>/dev/null); then
  echo "FAIL: report-chart.png was neither written nor skipped"
  fail=1
elif [ "$width" -lt 400 ]; then
  echo "FAIL: report-chart.png is only $width pixels wide"
  fail=1
fi

[ "$fail" -eq 0 ] && echo "PASS"
exit "$fail"
