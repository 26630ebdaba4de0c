#!/usr/bin/env bash
# Builds in Release and runs the benchmarks: every stage of a processed frame
# and the whole frame against its straightforward or OpenCV form, in one run,
# then the table of ratios; and the wrapped hue window against the plain
# window and against two range tests and an OR; and the rewind's hand-over
# copy against its PNG; and several signatures against the one-window frame,
# and the tracker's step; and the targets' geometry against the frame. Extra arguments go to every benchmark program (for
# instance --benchmark_filter=label/).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DHUEPILOT_TESTS=OFF >/dev/null
cmake --build build/bench -j "$(nproc)" --target huepilot-bench huepilot-bench-hue-window \
  huepilot-bench-rewind huepilot-bench-targets huepilot-bench-geometry make-clip
echo "machine: $(lscpu | sed -n 's/^Model name:[[:space:]]*//p' | head -n 1), $(nproc) cores"
# Five repetitions of each benchmark; the ratios use their medians. A later
# --benchmark_repetitions among the arguments takes precedence.
build/bench/bench/huepilot-bench --benchmark_repetitions=5 "$@"
build/bench/bench/huepilot-bench-hue-window "$@"
build/bench/bench/huepilot-bench-rewind "$@"
build/bench/bench/huepilot-bench-targets "$@"
build/bench/bench/huepilot-bench-geometry "$@"
