#!/usr/bin/env bash
# Install what is missing, build (tests with sanitizers) and run every test. Quiet when all is
# well: the build shows only its warnings and errors, the tests only their summary or failures.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
jobs=$(nproc)
cmake -S . -B build -DKV_SANITIZE=ON -DKV_TESTS=ON -DKV_BENCH=ON >/dev/null
# Compiler output only; the status is checked by the second, silent build.
cmake --build build -j "$jobs" -- --no-print-directory 2>&1 | grep -v '^\[' || true
cmake --build build -j "$jobs" >/dev/null
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
log=build/ctest.log
if ctest --test-dir build --output-on-failure -j "$jobs" >"$log" 2>&1; then
  grep -E 'tests passed|Total Test time' "$log"
else
  cat "$log"
  exit 1
fi
./scripts/test-web.sh
