#!/usr/bin/env bash
# Builds in Release and runs the benchmarks (cvLabel against OpenCV's own
# connected components, on the same masks in the same run).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DHUEPILOT_TESTS=OFF >/dev/null
cmake --build build/bench -j "$(nproc)" --target huepilot-bench
build/bench/bench/huepilot-bench "$@"
