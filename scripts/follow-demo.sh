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
case $scenario in offset | hidden | leaving | rolling) ;; *)
  echo "follow-demo: no scenario '$scenario': offset, hidden, leaving or rolling" >&2
  exit 2 ;;
esac
case $drive in follow | turn) ;; *)
  echo "follow-demo: no drive '$drive': follow or turn" >&2
  exit 2 ;;
esac

scripts/install-deps.sh
echo "== building huepilot and vehicle-sim in $build"
# A new build needs neither GoogleTest nor Google Benchmark; one given in
# HUEPILOT_BUILD_DIR is used as it was configured (its tests stay).
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DHUEPILOT_TESTS=OFF -DHUEPILOT_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target huepilot vehicle-sim >/dev/null
mkdir -p "$out"
echo "== $scenario, --drive $drive"
status=0
# The leaving ball is followed until the vehicle has caught it up again
# (at about 6 s); the other scenes have settled well within 4 s.
seconds=4
if [ "$scenario" = leaving ]; then seconds=7; fi
"$build/tools/vehicle-sim" --scenario "$scenario" --drive "$drive" --seconds "$seconds" \
  --csv "$out/$scenario-$drive.csv" --plot "$out/$scenario-$drive.png" 2>"$out/huepilot.err" \
  >"$out/summary" || status=$?
if ((status != 0)); then
  cat "$out/huepilot.err" >&2
  echo "follow-demo: vehicle-sim ended with status $status" >&2
  exit "$status"
fi
# The summary's measures, each with its meaning and unit (docs/follow.md).
tr ' ' '\n' <"$out/summary" | awk -F= '
  BEGIN {
    m["settle_s"] = "settled (bearing within 2 deg, distance within 5 %) from, s"
    m["closest"] = "closest approach, share of the distance to keep"
    m["overshoot"] = "overshoot, share of the distance to keep"
    m["final_bearing_deg"] = "bearing to the ball at the end, deg"
    m["final_distance"] = "distance at the end, share of the distance to keep"
    m["final_law_bearing_deg"] = "the ball in the image at the end, as the turning law measures it, deg"
    m["moved_m"] = "farthest from the start, m"
    m["longest_out_of_view_s"] = "longest with the ball out of view, s"
    m["in_view_at_end"] = "ball in view at the end (1 yes, 0 no)"
    m["stops_while_hidden"] = "stop commands sent while the ball was hidden"
    m["timeouts"] = "processed frames whose command did not come within 5 s"
    m["malformed"] = "malformed commands"
  }
  $1 in m { printf "   %-70s %s\n", m[$1], ($2 == "nan" ? "never" : $2); next }
  NF { printf "   %-70s %s\n", $1, $2 }'
grep '^follow: ' "$out/huepilot.err" || true
echo "== the plot: $out/$scenario-$drive.png"
if command -v xdg-open >/dev/null && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  xdg-open "$out/$scenario-$drive.png" >/dev/null 2>&1 &
fi
