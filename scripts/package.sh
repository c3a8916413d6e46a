#!/usr/bin/env bash
# Builds the Debian package velmora_<version>-1_<arch>.deb: a Release build
# with Debian's hardening flags (dpkg-buildflags), then cpack. Prints the
# package's path.
#
#   bash scripts/package.sh
#
# The build goes to build-package/ (or $VELMORA_PACKAGE_BUILD); extra
# arguments are passed to cmake's configure step. Install the package with
#   sudo apt-get install ./build-package/velmora_1.0-1_amd64.deb
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=${VELMORA_PACKAGE_BUILD:-build-package}
if [ ! -f "$build/CMakeCache.txt" ]; then
  # Debian's flags for a package (stack protector, fortified functions, full
  # RELRO), without the debug information that would be stripped anyway.
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  export DEB_CFLAGS_MAINT_STRIP=-g DEB_CXXFLAGS_MAINT_STRIP=-g
  CFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS)"
  CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
  LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
  export CFLAGS CXXFLAGS LDFLAGS
fi
# Only what goes into the package, unless the arguments ask for more.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DBUILD_TESTING=OFF -DVELMORA_BENCH=OFF "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log" >&2; exit 1; }
deb=$(ls "$build"/velmora_*.deb)
echo "$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")"
