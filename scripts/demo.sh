#!/usr/bin/env bash
# Runs huepilot end to end without a camera or a vehicle: a generated clip
# stands in for the camera, tools/motor-sim for the motor controller on a
# pseudo-terminal. Everything the run leaves is in demo-out/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${HUEPILOT_BUILD_DIR:-build/demo}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
out=demo-out
frames=96
# Hue 8-24, saturation 150-255, value 120-255 picks the orange disc but not
# the brown blotches behind it; debug mode 1.
settings=(8 24 150 255 120 255 1)

scripts/install-deps.sh
echo "== building huepilot, motor-sim and make-clip in $build"
# A new build needs neither GoogleTest nor Google Benchmark; one given in
# HUEPILOT_BUILD_DIR is used as it was configured (its tests stay).
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DHUEPILOT_TESTS=OFF -DHUEPILOT_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target huepilot motor-sim make-clip >/dev/null

rm -rf "$out"
mkdir -p "$out"
"$build/tools/make-clip" --frames "$frames" "$out/clip.avi"

# Frame 1 sizes the images; after it one frame in six is processed, each
# sending one drive command.
expected=$(( (frames - 1) / 6 ))
. scripts/motor-sim.sh
start_motor_sim "$build" "$out/motor-sim.log" --count "$expected"

echo "== huepilot --camera clip.avi --serial $pty ${settings[*]}   (in $out/)"
status=0
(cd "$out" && "$build/huepilot" --camera clip.avi --serial "$pty" "${settings[@]}" \
  >huepilot.out 2>huepilot.err) || status=$?

# The simulator ends by itself once it has counted every command.
for _ in $(seq 100); do
  kill -0 "$sim" 2>/dev/null || break
  sleep 0.05
done
stop_sim
sim_status=0
wait "$sim" || sim_status=$?
trap - EXIT

echo "-- start-up report (standard output, then standard error)"
head -n 3 "$out/huepilot.out"
cat "$out/huepilot.err"
echo "-- huepilot ended with status $status (255: the clip has no more frames)"
echo "-- first debug trace: centroid, bearing, raw left and right values"
sed -n '4,6p' "$out/huepilot.out"
echo "-- drive commands received by the motor simulator"
tail -n +2 "$out/motor-sim.log"
received=$(tail -n +2 "$out/motor-sim.log" | grep -c '^D,' || true)
echo "-- $received of $expected commands received; motor-sim exit status $sim_status (0: all well formed)"
echo "-- snapshots of the last processed frame:"
echo "   $out/segmented-smooth.jpg  the smoothed colour mask"
echo "   $out/blob.jpg              the frame with the blobs painted and annotated"
echo "   all traces: $out/huepilot.out"

if [ "$status" -ne 255 ] || [ "$sim_status" -ne 0 ] || [ "$received" -ne "$expected" ]; then
  echo "demo: the run did not go as expected" >&2
  exit 1
fi
