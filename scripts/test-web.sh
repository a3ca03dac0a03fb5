#!/usr/bin/env bash
# Front-end unit tests: installs the locked packages when they are missing, then runs Vitest.
set -euo pipefail
cd "$(dirname "$0")/../apps/desktop/web"
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
npx vitest run
