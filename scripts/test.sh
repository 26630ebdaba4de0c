#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: a plain
# Release build, and a build under AddressSanitizer and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
jobs=$(nproc)

run_suite() {
  local dir=$1; shift
  echo "== $dir"
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

run_suite build/plain -DCMAKE_BUILD_TYPE=Release
# The sanitized build at -O1 with line tables only (-g1): a report's stack
# needs files and lines, not variables, and -O1 is what the sanitizers'
# documentation advises; it compiles in half the processor time of -O2 -g,
# most of this script's time on a two-core machine.
sanitize_flags="-O1 -g1 -DNDEBUG"
ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=0:detect_leaks=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  run_suite build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHUEPILOT_SANITIZE=ON -DHUEPILOT_BENCH=OFF \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$sanitize_flags" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$sanitize_flags"
