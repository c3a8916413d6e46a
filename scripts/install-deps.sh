#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the tools need.
# Idempotent: when everything is already there it only checks and returns.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config ninja-build
  qt6-base-dev qt6-base-dev-tools qt6-serialport-dev
  libqt6sql6-sqlite libqt6sql6-psql libqt6test6
  libxlsxwriter-dev libzip-dev libjpeg-dev libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev libpq-dev
  mdbtools-dev mdbtools xz-utils
  clang libclang-rt-14-dev
  sqlite3 postgresql postgresql-client
  socat xvfb xauth xdotool xclip imagemagick
  fonts-noto-cjk python3 python3-openpyxl cmark-gfm desktop-file-utils
  qt6-translations-l10n lintian dpkg-dev systemd
  libmicrohttpd-dev libsodium-dev openssl curl
  qt6-tools-dev qt6-l10n-tools
  chromium chromium-driver python3-selenium wrk
  python3-pandas
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
