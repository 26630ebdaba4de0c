#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: a plain
# Release build, and a build under AddressSanitizer and UBSan.
#
# Each build's whole output goes to its log (build/plain.log,
# build/sanitize.log); the console gets a line a step and ctest's summary,
# and on a failure the failing part: the build's errors, or the failed
# tests run once more with their output.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
jobs=$(nproc)

run_suite() {
  local dir=$1; shift
  local log=$dir.log
  mkdir -p "$(dirname "$log")"
  : >"$log"
  echo "== $dir (the whole output in $log)"
  if ! { cmake -S . -B "$dir" "$@" && cmake --build "$dir" -j "$jobs"; } >>"$log" 2>&1; then
    { grep -E -A5 'error|Error' "$log" || tail -n 40 "$log"; } | head -n 60 >&2
    echo "test.sh: the build in $dir failed (the whole output in $log)" >&2
    return 1
  fi
  echo "   built"
  if ! ctest --test-dir "$dir" --output-on-failure -j "$jobs" >>"$log" 2>&1; then
    sed -n '/tests passed/,$p' "$log" >&2
    echo "== the failed tests once more, with their output" >&2
    ctest --test-dir "$dir" --rerun-failed --output-on-failure >&2 || true
    echo "test.sh: tests failed in $dir (the whole output in $log)" >&2
    return 1
  fi
  sed -n '/tests passed/,$p' "$log" | sed 's/^/   /'
}

run_suite build/plain -DCMAKE_BUILD_TYPE=Release
# The sanitized build at -O1 with line tables only (-g1): a report's stack
# needs files and lines, not variables, and -O1 is what the sanitizers'
# documentation advises; it compiles in half the processor time of -O2 -g,
# most of this script's time on a two-core machine.
sanitize_flags="-O1 -g1 -DNDEBUG"
# The plain run's test times order the sanitized run: its longest tests
# start first rather than last, alone on one core.
scripts/seed-test-order.sh build/plain build/sanitize
ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=0:detect_leaks=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  run_suite build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHUEPILOT_SANITIZE=ON -DHUEPILOT_BENCH=OFF \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$sanitize_flags" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$sanitize_flags"
