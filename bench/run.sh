#!/usr/bin/env bash
# Builds the benchmarks in build-bench (optimised, no sanitizers) and runs them: the start-up
# benchmark first (it takes this script's arguments), then every other one by name. They print
# their figures beside ratios against the bare operation measured in the same run; every server
# a benchmark starts ends with it.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh --bench
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKV_BENCH=ON -DKV_TESTS=ON -DKV_DESKTOP=OFF >/dev/null
targets=$(cmake --build build-bench --target help | sed -n 's/^\.\.\. \(bench_[a-z0-9_]*\).*/\1/p' | sort)
# shellcheck disable=SC2086
cmake --build build-bench -j "${JOBS:-3}" --target $targets >/dev/null
build-bench/bin/bench_startup "$@"
for target in $targets; do
  # bench_till_shop only makes the till benchmark's data folder.
  [ "$target" = bench_startup ] || [ "$target" = bench_till_shop ] && continue
  echo "== $target"
  "build-bench/bin/$target"
done
# The till in Chromium on freshly built pages against this server.
echo "== till_grid"
out="$PWD/build-bench"
(
  cd apps/desktop/web
  [ -f node_modules/.package-lock.json ] && [ ! package-lock.json -nt node_modules/.package-lock.json ] ||
    npm ci --no-audit --no-fund >/dev/null
  npm run build -- --outDir "$out/web-dist" --emptyOutDir >/dev/null
  KV_SERVER_BIN="$out/bin/kelvarind-server" KV_WEB_DIST="$out/web-dist" KV_TILL_SHOP_BIN="$out/bin/bench_till_shop" \
    PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npx playwright test till_grid --project bench-ui
)
