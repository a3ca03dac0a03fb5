#!/usr/bin/env bash
# Install what is missing, build and start Kelvarind: the desktop window where a display exists,
# otherwise the headless API server on the address of the shop's settings.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" >/dev/null
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x build/bin/kelvarind ]; then
  exec build/bin/kelvarind "$@"
fi
echo "No display found: starting the headless API server."
exec build/bin/kelvarind-server "$@"
