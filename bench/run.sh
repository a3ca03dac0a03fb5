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
  [ "$target" = bench_startup ] && continue
  echo "== $target"
  "build-bench/bin/$target"
done
