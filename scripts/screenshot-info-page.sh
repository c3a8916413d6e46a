#!/usr/bin/env bash
# Makes docs/page1-editing.png: the information entry page on a demo database,
# with the customer block in editing mode. Needs a build in build/ (Project1,
# dbtool) and Xvfb, xdotool and ImageMagick.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build/tools/dbtool/dbtool demo "$work/demo.db" --readings 1000 >/dev/null
printf 'demo.db\n' >"$work/sys.txt"

cat >"$work/shot.sh" <<'INNER'
set -eu
cd "$1"
"$2/build/ui/Project1" &
pid=$!
sleep 3
w=$(xdotool search --onlyvisible --name Velmora | head -1)
eval "$(xdotool getwindowgeometry --shell "$w")"
menu=22
# "信息录入" in the left column, then "编辑" in the customer block.
xdotool mousemove $((X + 76)) $((Y + menu + 202)) click 1
sleep 1
xdotool mousemove $((X + 160 + 2 + 280 + 520 + 44)) $((Y + menu + 2 + 72 + 16)) click 1
sleep 1
import -window root "$1/full.png"
convert "$1/full.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" "$2/docs/page1-editing.png"
kill "$pid"
INNER
xvfb-run -a -s "-screen 0 1600x900x24" bash "$work/shot.sh" "$work" "$repo"
echo "docs/page1-editing.png written"
