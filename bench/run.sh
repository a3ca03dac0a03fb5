#!/usr/bin/env bash
# Builds the benchmarks in build-bench (optimised, no sanitizers) and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKV_BENCH=ON -DKV_TESTS=ON -DKV_DESKTOP=OFF >/dev/null
cmake --build build-bench -j "${JOBS:-3}" --target bench_startup bench_health_load bench_product_list bench_login \
  bench_costing_consume bench_reports >/dev/null
build-bench/bin/bench_startup "$@"
build-bench/bin/bench_health_load
build-bench/bin/bench_product_list
build-bench/bin/bench_login
build-bench/bin/bench_costing_consume
build-bench/bin/bench_reports
