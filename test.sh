#!/usr/bin/env bash
# Install what is missing, build (tests with sanitizers) and run every test.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
jobs=$(nproc)
cmake -S . -B build -DKV_SANITIZE=ON -DKV_TESTS=ON >/dev/null
cmake --build build -j "$jobs" -- --no-print-directory 2>&1 | grep -v '^\[' || true
# A failed build shows above; stop on it.
cmake --build build -j "$jobs" >/dev/null
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build --output-on-failure -j "$jobs"
./scripts/test-web.sh
