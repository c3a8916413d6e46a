#!/usr/bin/env bash
# Makes the pictures of the README and the user guide from a build:
#
#   bash scripts/pictures.sh [BUILD] [OUT]     (defaults: build, docs)
#
# The window is started under Xvfb on a demo database and driven through its
# buttons with xdotool, as a person would: the download page after a download
# from the handheld simulator over a socat pair (screenshot.png), the
# information page in editing mode (page1-editing.png), the query page after
# "查 询" (page2-query.png). Each click is checked to have changed the window,
# so a layout that moved fails here instead of leaving a wrong picture.
#
# The report's charts (report-chart.png: the first line's monthly increase
# above the count over time of the device with the largest increase) are drawn
# by LibreOffice Calc, headless, from a report on the same demo database: its
# HTML export renders each chart of the chart sheet whole, as a picture, where
# a printed page would cut it at the paper's edge.
#
# Needs Xvfb, xdotool, ImageMagick and socat (scripts/install-deps.sh); the
# report picture needs LibreOffice Calc (Debian's libreoffice-calc-nogui, not
# installed by scripts/install-deps.sh) and is skipped with a line saying so
# where it is missing. Exits 77 when Xvfb or xdotool is missing (nothing drawn).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(readlink -f "${1:-build}")
out=$(mkdir -p "${2:-docs}" && readlink -f "${2:-docs}")

for tool in xvfb-run xdotool import convert compare socat; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
for program in ui/Project1 tools/dbtool/velmora-dbtool tools/simulator/velmora-simulator tools/report/velmora-report; do
  [ -x "$build/$program" ] || { echo "$build/$program is missing: build it first" >&2; exit 1; }
done

work=$(mktemp -d /tmp/velmora-pictures.XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

# A demo database of a modest size, so the report stays quick.
"$build/tools/dbtool/velmora-dbtool" demo "$work/demo.db" --readings 20000 --devices 600 --seed 7 >/dev/null
printf 'demo.db\n' >"$work/sys.txt"

# One session of the window; coordinates are client coordinates below the
# menu bar, from the window's fixed layout (the page control stands at 160,0).
cat >"$work/session.sh" <<'INNER'
set -eu
work=$1 build=$2 out=$3
cd "$work"
trap 'kill $(jobs -p) 2>/dev/null || true' EXIT
socat pty,raw,echo=0,link="$work/ttyA" pty,raw,echo=0,link="$work/ttyB" </dev/null >/dev/null 2>&1 &
for _ in $(seq 50); do [ -e "$work/ttyB" ] && break; sleep 0.1; done
# The terminal's own name (/dev/pts/N) is short enough to show whole in the port box.
port=$(readlink -f "$work/ttyA")
"$build/ui/Project1" >/dev/null 2>&1 &
win=$(timeout 30 xdotool search --sync --onlyvisible --name 'Velmora放电数采分析系统V1.0' | head -1)
[ -n "$win" ] || { echo "the window did not appear" >&2; exit 1; }
eval "$(xdotool getwindowgeometry --shell "$win")"   # X Y WIDTH HEIGHT
menu=$((HEIGHT - 693))
sleep 1
click() { xdotool mousemove --window "$win" "$1" $((menu + $2)) click 1; sleep "${3:-1}"; }
shot() { import -window root "$work/full.png"; convert "$work/full.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$1"; }
# A click that missed leaves the window as it was.
changed() {
  local differing
  differing=$(compare -metric AE "$1" "$2" null: 2>&1 || true)
  [ "${differing%% *}" != 0 ] || { echo "the window did not change: $3" >&2; exit 1; }
}
shot "$work/start.png"

# Page 0: the port typed into "端口号：", "数据下载", then the handheld sends.
click 330 40 0.3
xdotool type --delay 20 "$port"
click 540 42 0.5
"$build/tools/simulator/velmora-simulator" "$work/ttyB" --records 2 --timeout-ms 20000 >"$work/simulator.log" 2>&1 \
  || { cat "$work/simulator.log" >&2; echo "the window did not answer the handheld" >&2; exit 1; }
sleep 1
shot "$out/screenshot.png"
changed "$work/start.png" "$out/screenshot.png" "no download log"

# Page 1 ("信息录入"), the customer block's "编辑".
click 76 202
shot "$work/page1.png"
changed "$out/screenshot.png" "$work/page1.png" "信息录入 did not show page 1"
click $((160 + 2 + 280 + 520 + 44)) $((2 + 72 + 16))
shot "$out/page1-editing.png"
changed "$work/page1.png" "$out/page1-editing.png" "编辑 did not enable the customer block"

# Page 2 ("查 询" on the left), then "查 询" in the filter box.
click 76 290
click $((160 + 2 + 8 + 776 + 52)) $((2 + 16 + 96 + 16)) 2
shot "$out/page2-query.png"
changed "$out/page1-editing.png" "$out/page2-query.png" "查 询 did not show page 2"
INNER
xvfb-run -a -s "-screen 0 1600x900x24" bash "$work/session.sh" "$work" "$build" "$out"
echo "written: $out/screenshot.png $out/page1-editing.png $out/page2-query.png"

# The report's charts as a spreadsheet program draws them.
if ! command -v soffice >/dev/null; then
  echo "SKIP: the report picture needs LibreOffice Calc (Debian's libreoffice-calc-nogui)"
  exit 0
fi
(cd "$work" && "$build/tools/report/velmora-report" --from "$(date -d '6 months ago' +%F)" --to "$(date +%F)" \
  report.xlsx 2>/dev/null)
HOME="$work" timeout 300 soffice --headless --convert-to html --outdir "$work/html" "$work/report.xlsx" >/dev/null 2>&1
# The charts come out in their order on the chart sheet: one per line first,
# then one per device charted. The line charts' titles stand on "图表数据".
mapfile -t charts < <(grep -o '<img src="[^"]*\.png"' "$work/html/report.html" | sed 's/^<img src="//; s/"$//')
lines=$(grep -o '[^>]*每月放电增量' "$work/html/report.html" | sort -u | wc -l)
if [ "${#charts[@]}" -eq 0 ] || [ "$lines" -eq 0 ]; then
  echo "LibreOffice drew no chart of the report" >&2
  exit 1
fi
picture=("$work/html/${charts[0]}")
if [ "${#charts[@]}" -gt "$lines" ]; then
  picture+=(-size 1x24 xc:white "$work/html/${charts[$lines]}")
fi
convert "${picture[@]}" -background white -append -bordercolor white -border 12 "$out/report-chart.png"
echo "written: $out/report-chart.png (${#charts[@]} charts, $lines of them per line)"
