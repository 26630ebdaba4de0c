#!/usr/bin/env bash
# The tuning page on a moving two-colour scene, without a camera or a
# vehicle: make-clip's colours scene (an orange and a blue disc on circles
# that cross) played as a camera, again and again, tools/motor-sim for the
# motor controller, and huepilot with two colour signatures serving its
# page. It prints the page's address and runs until Ctrl-C. PORT (default
# 8080) is the page's port on 127.0.0.1.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${HUEPILOT_BUILD_DIR:-build/demo}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
out=page-demo
port=${1:-8080}
# Signature 1, the orange disc (hue 16), as the demo's window; signature 2,
# the blue one (hue about 110).
orange=(8 24 150 255 120 255 0)
blue=100,120,120,255,100,255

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
# 360 frames, 24 s at 15 frames per second, a lap of the discs.
"$build/tools/make-clip" --scene colours --frames 360 "$out/scene.avi" >/dev/null

. scripts/motor-sim.sh
start_motor_sim "$build" "$out/motor-sim.log"

echo "== huepilot --realtime --loop --serve $port --signature $blue --camera scene.avi ${orange[*]}   (in $out/)"
(cd "$out" && exec "$build/huepilot" --realtime --loop --serve "$port" --signature "$blue" --camera scene.avi \
  --serial "$pty" "${orange[@]}" >huepilot.out 2>huepilot.err) &
pilot=$!
trap 'kill "$pilot" 2>/dev/null || true; stop_sim' EXIT
for _ in $(seq 200); do
  grep -q 'serving the tuning page at' "$out/huepilot.err" 2>/dev/null && break
  kill -0 "$pilot" 2>/dev/null || break
  sleep 0.05
done
if ! grep 'serving the tuning page at' "$out/huepilot.err"; then
  echo "page-demo: huepilot did not serve its page:" >&2
  cat "$out/huepilot.err" >&2
  exit 1
fi
echo "   open that address in a browser; Ctrl-C ends the demo (console output in $out/huepilot.err)"
wait "$pilot"
