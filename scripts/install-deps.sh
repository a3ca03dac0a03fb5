#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need (the sqlite3 shell writes
# what an older file may hold into a test shop); quiet when all are present. Runs as root, or
# through sudo. With --bench also the programs that benchmarks measure against (zip, unzip and
# openpyxl), which the tests never use.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format
  libsqlite3-dev libboost1.81-dev libcpp-httplib-dev libssl-dev libcrypt-dev uuid-dev
  libzip-dev libvips-dev libbrotli-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  xvfb xauth xdotool x11-utils cups-client chromium tzdata sqlite3
)
command -v node >/dev/null 2>&1 || packages+=(nodejs npm)
[ "${1:-}" = "--bench" ] && packages+=(zip unzip python3-openpyxl)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
echo "Installing: ${missing[*]}"
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  "${missing[@]}" >/dev/null
