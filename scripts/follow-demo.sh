#!/usr/bin/env bash
# Runs one scenario of huepilot on the simulated vehicle and opens its plot:
#
#   scripts/follow-demo.sh [SCENARIO [DRIVE]]
#
# SCENARIO is offset (default), hidden, leaving or rolling; DRIVE follow
# (default) or turn. The CSV and the plot go to follow-demo/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${HUEPILOT_BUILD_DIR:-build/demo}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
scenario=${1:-offset}
drive=${2:-follow}
out=follow-demo

scripts/install-deps.sh
echo "== building huepilot and vehicle-sim in $build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DHUEPILOT_TESTS=OFF -DHUEPILOT_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target huepilot vehicle-sim >/dev/null
mkdir -p "$out"
echo "== $scenario, --drive $drive"
"$build/tools/vehicle-sim" --scenario "$scenario" --drive "$drive" --seconds 4 \
  --csv "$out/$scenario-$drive.csv" --plot "$out/$scenario-$drive.png" 2>"$out/huepilot.err" | tr ' ' '\n'
grep '^follow: ' "$out/huepilot.err" || true
echo "== the plot: $out/$scenario-$drive.png"
if command -v xdg-open >/dev/null && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  xdg-open "$out/$scenario-$drive.png" >/dev/null 2>&1 &
fi
