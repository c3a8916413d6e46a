# Sourced by the packaging tests: installs a build under a scratch prefix.
#
#   . "$(dirname "$0")/scratch_install.sh" <build dir> <name>
#
# Sets build (the build folder), work (a folder /tmp/<name>.XXXXXX, removed on
# exit) and prefix (the installation in it); defines fail, which reports a
# fault and counts it in failures. A failed installation shows its log and
# ends the test.
build=$(readlink -f "$1")
work=$(mktemp -d "/tmp/$2.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 \
  || { cat "$work/install.log"; echo "FAIL: cmake --install"; exit 1; }

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
