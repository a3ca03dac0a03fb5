#!/usr/bin/env bash
# Builds the benchmarks in build-bench (optimised, no sanitizers) and runs them. Each prints its
# absolute figures and its ratio against the bare operation measured in the same run; every
# server a benchmark starts ends with it.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKV_BENCH=ON -DKV_TESTS=ON -DKV_DESKTOP=OFF >/dev/null
cmake --build build-bench -j "${JOBS:-3}" --target bench_startup bench_startup_repairs bench_health_load bench_product_list \
  bench_login >/dev/null
build-bench/bin/bench_startup "$@"
build-bench/bin/bench_startup_repairs
build-bench/bin/bench_health_load
build-bench/bin/bench_product_list
build-bench/bin/bench_login
