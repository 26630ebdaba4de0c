#!/usr/bin/env bash
# Soak run: huepilot on a long generated clip (tools/make-clip: FRAMES camera
# frames, default 20000, at most 100000, as a JPEG sequence whose 96 frames
# repeat as hard links: OpenCV cannot finish an AVI file that long) with
# tools/motor-sim as the motor controller on a pseudo-terminal, in debug mode
# unless DEBUG_MODE says otherwise. Checks that one command arrives per
# processed frame, none is malformed, commands keep arriving (no stall of
# 10 s) and resident memory stays flat (under 2 MiB of growth after the first
# tenth of the run), and prints the first, last and largest resident size,
# sampled twice a second from the first command on.
# Usage: scripts/soak.sh [FRAMES] [DEBUG_MODE]
set -euo pipefail
cd "$(dirname "$0")/.."

frames=${1:-20000}
debug_mode=${2:-1}
scripts/install-deps.sh
dir=$(pwd)/build/soak
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DHUEPILOT_TESTS=OFF -DHUEPILOT_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target huepilot motor-sim make-clip >/dev/null
run=$dir/run
rm -rf "$run" && mkdir -p "$run"

echo "soak: writing a clip of $frames frames"
mkdir -p "$run/clip"
"$dir/tools/make-clip" --frames "$frames" --repeat 96 "$run/clip/%06d.jpg" >/dev/null

sim_pid=
huepilot_pid=
cleanup() {
  [ -n "$huepilot_pid" ] && kill "$huepilot_pid" 2>/dev/null || true
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  rm -rf "$run/clip"
}
trap cleanup EXIT

"$dir/tools/motor-sim" >"$run/motor-sim.log" &
sim_pid=$!
for _ in $(seq 100); do
  [ -s "$run/motor-sim.log" ] && break
  sleep 0.1
done
line=$(head -n 1 "$run/motor-sim.log")
[ -e "$line" ] || { echo "soak: motor-sim gave no line" >&2; exit 1; }

start=$(date +%s)
(cd "$run" && exec "$dir/huepilot" --camera clip/%06d.jpg --serial "$line" 8 24 150 255 120 255 "$debug_mode" \
  >huepilot.out 2>huepilot.err) &
huepilot_pid=$!

# Resident size twice a second; a stall is 10 s without a new command.
samples=()
last_count=0
quiet=0
while kill -0 "$huepilot_pid" 2>/dev/null; do
  count=$(($(wc -l <"$run/motor-sim.log") - 1))
  # Sampled from the first command on, once the images are allocated.
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$huepilot_pid/status" 2>/dev/null || true)
  ((count > 0)) && [ -n "$rss" ] && samples+=("$rss")
  if ((count > last_count)); then
    last_count=$count
    quiet=0
  elif ((++quiet >= 20)); then
    echo "soak: no command for 10 s after $count commands: stalled" >&2
    exit 1
  fi
  sleep 0.5
done
status=0
wait "$huepilot_pid" || status=$?
huepilot_pid=
seconds=$(($(date +%s) - start))
sleep 0.5  # the simulator prints what is still on the line
kill "$sim_pid" 2>/dev/null || true
wait "$sim_pid" 2>/dev/null || true
sim_pid=

processed=$(((frames - 1) / 6))
received=$(grep -c '^D,' "$run/motor-sim.log" || true)
malformed=$(grep -c '^malformed' "$run/motor-sim.log" || true)
first=${samples[0]:-0}
last=0
((${#samples[@]} > 0)) && last=${samples[${#samples[@]}-1]}
largest=0
for s in "${samples[@]}"; do ((s > largest)) && largest=$s; done
settled=${samples[$((${#samples[@]} / 10))]:-0}
late_largest=0
for s in "${samples[@]:$((${#samples[@]} / 10))}"; do ((s > late_largest)) && late_largest=$s; done

echo "soak: $frames frames in ${seconds} s, exit status $status"
echo "soak: processed frames $processed, commands received $received, malformed $malformed"
echo "soak: resident memory (kB, ${#samples[@]} samples): first $first, last $last, largest $largest;" \
  "after the first tenth $settled, largest since $late_largest"

ok=1
((status == 255)) || { echo "soak: expected exit status 255 at the end of the clip" >&2; ok=0; }
((received == processed)) || { echo "soak: expected $processed commands" >&2; ok=0; }
((malformed == 0)) || { echo "soak: malformed commands arrived" >&2; ok=0; }
((late_largest - settled <= 2048)) || { echo "soak: resident memory grew by $((late_largest - settled)) kB" >&2; ok=0; }
((ok)) && echo "soak: passed"
((ok))
