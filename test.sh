#!/usr/bin/env bash
# Install what is missing, build (tests with sanitizers) and run every test. Quiet when all is
# well: the build shows only its warnings and errors, the tests only their summary or failures.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
jobs=$(nproc)
# A new tree is built by Ninja, which compiles a program's files while the libraries it links
# are still being made (make waits for them), so the core's longest files hold nothing else up.
[ -f build/CMakeCache.txt ] || export CMAKE_GENERATOR=Ninja
cmake -S . -B build -DKV_SANITIZE=ON -DKV_TESTS=ON -DKV_BENCH=ON >/dev/null
quiet=()
grep -q '^CMAKE_GENERATOR:INTERNAL=Unix Makefiles' build/CMakeCache.txt && quiet=(-- --no-print-directory)
# Compiler output only; the status is checked by the second, silent build.
cmake --build build -j "$jobs" "${quiet[@]}" 2>&1 | grep -v '^\[' || true
cmake --build build -j "$jobs" >/dev/null
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
log=build/ctest.log
# A fresh tree starts the longest tests first, as CTest does by itself once it has timed them:
# seeded from apps/desktop/tests/ctest-costs.txt (seconds, refreshed now and then from a run's
# build/Testing/Temporary/CTestCostData.txt), so they do not end the run alone.
costs=build/Testing/Temporary/CTestCostData.txt
if [ ! -f "$costs" ]; then
  mkdir -p "$(dirname "$costs")"
  cp apps/desktop/tests/ctest-costs.txt "$costs"
fi
if ctest --test-dir build --output-on-failure -j "$jobs" >"$log" 2>&1; then
  grep -E 'tests passed|Total Test time' "$log"
else
  cat "$log"
  exit 1
fi
web_log=build/vitest.log
if ! NO_COLOR=1 ./scripts/test-web.sh >"$web_log" 2>&1; then
  cat "$web_log"
  exit 1
fi
grep -E '^ *(Test Files|Tests) ' "$web_log"
e2e_log=build/e2e.log
if ! NO_COLOR=1 ./scripts/test-e2e.sh >"$e2e_log" 2>&1; then
  cat "$e2e_log"
  exit 1
fi
grep -E '^ *[0-9]+ (passed|skipped)|^/login loads' "$e2e_log"
# One closing line for all three runners.
native=$(sed -n 's/.* tests failed out of \([0-9]*\).*/\1/p' "$log")
web=$(sed -n 's/^ *Tests *\([0-9]*\) passed.*/\1/p' "$web_log")
e2e=$(sed -n 's/^ *\([0-9]*\) passed (.*/\1/p' "$e2e_log" | tail -1)
echo "$((native + ${web:-0} + ${e2e:-0})) passed, 0 failed"
