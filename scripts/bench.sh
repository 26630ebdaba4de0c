#!/usr/bin/env bash
# Builds in Release and runs the benchmarks: cvLabel against OpenCV's own
# connected components, and the wrapped hue window against the plain window
# and against two range tests and an OR, each on the same images in the
# same run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DHUEPILOT_TESTS=OFF >/dev/null
cmake --build build/bench -j "$(nproc)" --target huepilot-bench huepilot-bench-hue-window
build/bench/bench/huepilot-bench "$@"
build/bench/bench/huepilot-bench-hue-window "$@"
