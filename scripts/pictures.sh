#!/usr/bin/env bash
# Makes the pictures of the README and the user guide from a build:
#
#   bash scripts/pictures.sh [BUILD] [OUT]     (defaults: build, docs)
#
# The window is started under Xvfb on a demo database and driven through its
# buttons with xdotool, as a person would: the download page after a download
# from the handheld simulator over a socat pair, the information page in
# editing mode, the query page after "查 询". The report's chart sheet is drawn
# by LibreOffice (headless) and cut from its PDF with pdftoppm.
#
# Needs Xvfb, xdotool, ImageMagick and socat (scripts/install-deps.sh); the
# report picture needs LibreOffice Calc (Debian's libreoffice-calc-nogui) and
# poppler-utils, and is skipped with a line saying so where they are missing.
# Exits 77 when Xvfb or xdotool is missing (nothing drawn).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
build=$(readlink -f "${1:-build}")
out=$(mkdir -p "${2:-docs}" && readlink -f "${2:-docs}")

for tool in xvfb-run xdotool import convert socat; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
for program in ui/Project1 tools/dbtool/dbtool tools/simulator/simulator tools/report/velmora-report; do
  [ -x "$build/$program" ] || { echo "$build/$program is missing: build it first" >&2; exit 1; }
done

work=$(mktemp -d /tmp/velmora-pictures.XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

# A demo database of a modest size, so the report and its PDF stay quick.
"$build/tools/dbtool/dbtool" demo "$work/demo.db" --readings 20000 --devices 600 --seed 7 >/dev/null
printf 'demo.db\n' >"$work/sys.txt"

# One session of the window; coordinates are client coordinates below the
# menu bar, from the window's fixed layout (the page control stands at 160,0).
cat >"$work/session.sh" <<'INNER'
set -eu
work=$1 build=$2 out=$3
cd "$work"
socat pty,raw,echo=0,link="$work/ttyA" pty,raw,echo=0,link="$work/ttyB" </dev/null >/dev/null 2>&1 &
pair=$!
for _ in $(seq 50); do [ -e "$work/ttyB" ] && break; sleep 0.1; done
"$build/ui/Project1" >/dev/null 2>&1 &
pid=$!
win=$(timeout 20 xdotool search --sync --onlyvisible --name 'Velmora放电数采分析系统V1.0' | head -1)
eval "$(xdotool getwindowgeometry --shell "$win")"   # X Y WIDTH HEIGHT
menu=$((HEIGHT - 693))
click() { xdotool mousemove --window "$win" "$1" $((menu + $2)) click 1; sleep "${3:-1}"; }
shot() { import -window root "$work/full.png"; convert "$work/full.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out/$1"; }

# Page 0: the port typed into "端口号：", "数据下载", then the handheld sends.
click 330 40 0.3
xdotool type --delay 20 "$work/ttyA"
click 540 42 0.5
"$build/tools/simulator/simulator" "$work/ttyB" --records 6 >/dev/null 2>&1 || true
sleep 1
shot screenshot.png

# Page 1 ("信息录入"), the customer block's "编辑".
click 76 202
click $((160 + 2 + 280 + 520 + 44)) $((2 + 72 + 16))
shot page1-editing.png

# Page 2 ("查 询" on the left), then "查 询" in the filter box.
click 76 290
click $((160 + 2 + 8 + 776 + 52)) $((2 + 16 + 96 + 16)) 2
shot page2-query.png

kill "$pid" "$pair"
INNER
xvfb-run -a -s "-screen 0 1600x900x24" bash "$work/session.sh" "$work" "$build" "$out"
echo "written: $out/screenshot.png $out/page1-editing.png $out/page2-query.png"

# The report's charts as a spreadsheet program draws them.
if ! command -v soffice >/dev/null || ! command -v pdftoppm >/dev/null; then
  echo "SKIP: the report picture needs LibreOffice Calc (libreoffice-calc-nogui) and poppler-utils"
  exit 0
fi
(cd "$work" && "$build/tools/report/velmora-report" --from "$(date -d '6 months ago' +%F)" --to "$(date +%F)" \
  report.xlsx 2>/dev/null)
HOME="$work" timeout 300 soffice --headless --convert-to pdf --outdir "$work" "$work/report.xlsx" >/dev/null 2>&1
pages=$(pdfinfo "$work/report.pdf" | awk '/^Pages:/ { print $2 }')
chart=""
for page in $(seq "$pages"); do
  if pdftotext -f "$page" -l "$page" "$work/report.pdf" - | grep -q '每月放电增量'; then chart=$page; break; fi
done
[ -n "$chart" ] || { echo "no page of the report's PDF shows a chart" >&2; exit 1; }
pdftoppm -f "$chart" -l "$chart" -r 80 -png "$work/report.pdf" "$work/chart"
convert "$work"/chart-*.png -trim +repage -bordercolor white -border 12 "$out/report-chart.png"
echo "written: $out/report-chart.png (page $chart of $pages)"
