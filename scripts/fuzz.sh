#!/usr/bin/env bash
# Builds the fuzz harnesses with clang under AddressSanitizer and UBSan and
# runs each for the given number of seconds (default 60), starting from its
# checked-in corpus. New inputs go to build/fuzz/corpus/<harness>; a crash
# leaves its input in build/fuzz/ and ends the script with a failure.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
scripts/install-deps.sh --fuzz
dir=build/fuzz
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
  -DHUEPILOT_FUZZ=ON -DHUEPILOT_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target fuzz_blob fuzz_options

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
for harness in fuzz_blob fuzz_options; do
  echo "== $harness, $seconds s"
  mkdir -p "$dir/corpus/$harness"
  "$dir/tests/fuzz/$harness" -max_total_time="$seconds" -max_len=4096 -artifact_prefix="$dir/$harness-" \
    "$dir/corpus/$harness" "tests/fuzz/corpus/$harness"
done
