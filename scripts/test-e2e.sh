#!/usr/bin/env bash
# Browser flows: the built pages (build/web-dist, what the desktop program embeds) against the
# real headless server (build/bin/kelvarind-server), in Debian's Chromium. Run after the build;
# extra arguments go to Playwright (a file, -g PATTERN).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root/apps/desktop/web"
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
for need in "$root/build/bin/kelvarind-server" "$root/build/web-dist/index.html" /usr/bin/chromium; do
  if [ ! -e "$need" ]; then
    echo "test-e2e: $need is missing; build first" >&2
    exit 1
  fi
done
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
npx tsc --noEmit -p e2e
# The project goes last: Playwright would read the words after it as more project names.
npx playwright test "$@" --project e2e
