#!/usr/bin/env bash
# Builds the benchmarks in build-bench (optimised, no sanitizers) and runs every one: the
# start-up benchmark first (it takes this script's arguments), then every other bench_* target
# by name, then every bench/*.bench.ts screen benchmark in Chromium. A new target or file needs
# no line here. Each prints its figures beside ratios against the bare operation measured in
# the same run, and one KV-GOAL line per goal it checks (bench/goal.hpp, bench/goal.ts); the
# closing table gathers those lines with the 1-minute load at the moment each was printed.
#
# Exits 0 when every benchmark ran, whatever its goals; non-zero when one could not run (it
# failed, or gave an unexpected reply), after running all the others. A screen benchmark that
# asserts a goal it printed as missed still ran: bench/goal.ts's reporter tells the two apart.
set -uo pipefail
cd "$(dirname "$0")/.."

goals=$(mktemp)
trap 'rm -f "$goals"' EXIT
failed=()

# Runs one benchmark, its output passed through as it comes; its KV-GOAL lines are kept with
# the load of that moment.
run_bench() {
  local name=$1
  shift
  echo "== $name"
  "$@" | while IFS= read -r line; do
    printf '%s\n' "$line"
    case $line in
      *KV-GOAL$'\t'*)
        printf 'KV-GOAL%s\t%s\n' "${line#*KV-GOAL}" "$(cut -d' ' -f1 /proc/loadavg)" >>"$goals"
        ;;
    esac
  done
  local rc=${PIPESTATUS[0]}
  if [ "$rc" -ne 0 ]; then
    failed+=("$name (exit $rc)")
    echo "== $name could not run (exit $rc)"
  fi
}

closing_table() {
  echo
  echo "== goals (load: the 1-minute load average when the figure was printed)"
  if [ -s "$goals" ]; then
    {
      printf 'benchmark\twhat\tfigure\tratio\tgoal\tresult\tload\n'
      cut -f2- "$goals"
    } | awk -F'\t' '
      { for (i = 1; i <= NF; i++) { cell[NR, i] = $i; if (length($i) > w[i]) w[i] = length($i) } rows = NR; cols = NF > cols ? NF : cols }
      END {
        for (r = 1; r <= rows; r++) {
          line = "|"
          for (i = 1; i <= cols; i++) line = line sprintf(" %-" w[i] "s |", cell[r, i])
          print line
          if (r == 1) { line = "|"; for (i = 1; i <= cols; i++) { d = ""; for (k = 0; k < w[i] + 2; k++) d = d "-"; line = line d "|" } print line }
        }
      }'
    echo "$(grep -c $'\tmet\t' "$goals") met, $(grep -c $'\tmissed\t' "$goals") missed"
  else
    echo "no goal was printed"
  fi
  if [ ${#failed[@]} -gt 0 ]; then
    echo "could not run: ${failed[*]}"
    exit 1
  fi
  exit 0
}

./scripts/install-deps.sh --bench || exit 1
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKV_BENCH=ON -DKV_TESTS=ON -DKV_DESKTOP=OFF >/dev/null ||
  exit 1
targets=$(cmake --build build-bench --target help | sed -n 's/^\.\.\. \(bench_[a-z0-9_]*\).*/\1/p' | sort)
# shellcheck disable=SC2086
cmake --build build-bench -j "${JOBS:-3}" --target $targets >/dev/null || exit 1

run_bench bench_startup build-bench/bin/bench_startup "$@"
for target in $targets; do
  # bench_till_shop only makes the till benchmark's data folder.
  [ "$target" = bench_startup ] || [ "$target" = bench_till_shop ] && continue
  run_bench "$target" "build-bench/bin/$target"
done

# The screens' benchmarks in Chromium on freshly built pages against this server, one file at
# a time so that they do not measure each other.
out="$PWD/build-bench"
web=apps/desktop/web
if ! (
  cd "$web" &&
    { { [ -f node_modules/.package-lock.json ] && [ ! package-lock.json -nt node_modules/.package-lock.json ]; } ||
      npm ci --no-audit --no-fund >/dev/null; } &&
    npm run build -- --outDir "$out/web-dist" --emptyOutDir >/dev/null
); then
  failed+=("web build")
else
  for file in bench/*.bench.ts; do
    name=$(basename "$file")
    run_bench "$name" env -C "$web" KV_SERVER_BIN="$out/bin/kelvarind-server" KV_WEB_DIST="$out/web-dist" \
      KV_TILL_SHOP_BIN="$out/bin/bench_till_shop" PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 \
      npx playwright test --project bench-ui --workers 1 --reporter "list,$PWD/bench/goal.ts" "$name"
  done
fi
closing_table
