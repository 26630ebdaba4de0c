#!/usr/bin/env bash
# The tracking benchmark: make-clip's scenes (two pairs of green discs
# crossing, 6000 frames; an orange disc hidden behind a bar for 5 to 1
# processed frames, its five laps; an orange and a blue disc, 6000 frames),
# each without noise and with 1 % of noise,
# through huepilot --blobs-out, scored by score-tracking against the scenes'
# own positions. Prints the table of docs/benchmarks.md. Extra arguments go
# to huepilot (for instance --target sticky).
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DHUEPILOT_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target huepilot make-clip score-tracking >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
orange=(8 24 150 255 120 255 0)
green=(50 70 120 255 100 255 0)
hold=5

# scene noise: one row of the table.
score() {
  local scene=$1 noise=$2 options=() window=("${orange[@]}") signatures=1 frames=(--frames 6000)
  shift 2
  case $scene in
    cross) window=("${green[@]}") signatures=3 ;;
    hide) options=(--hold "$hold") frames=() ;;  # its five laps
    colours) options=(--signature 100,120,120,255,100,255) signatures=1,2 ;;
  esac
  "$build/tools/make-clip" --scene "$scene" "${frames[@]}" --noise "$noise" --truth "$work/truth.csv" \
    "$work/clip.avi" >/dev/null
  # No serial hardware: the commands go to /dev/null, which takes no line settings.
  "$build/huepilot" --camera "$work/clip.avi" --serial /dev/null --blobs-out "$work/blobs.jsonl" \
    "${options[@]}" "$@" "${window[@]}" >/dev/null 2>&1 || true
  read -r frames switches rate held stops < <("$build/tools/score-tracking" --signatures "$signatures" \
    --hold "$hold" "$work/truth.csv" "$work/blobs.jsonl")
  local held_text="—"
  [ "$scene" = hide ] && held_text="$stops of $held"
  echo "| $scene | $noise | $frames | $switches | $rate | $held_text |"
  total_frames=$((total_frames + frames))
  total_switches=$((total_switches + switches))
}

total_frames=0
total_switches=0

echo "| Scene | Noise | Target-frames | ID switches | Per 10,000 | Stops while hidden ≤ $hold frames (--hold $hold) |"
echo "|---|---|---|---|---|---|"
for scene in cross hide colours; do
  for noise in 0 0.01; do
    score "$scene" "$noise" "$@"
  done
done
echo "| all | | $total_frames | $total_switches | $(awk -v s="$total_switches" -v f="$total_frames" \
  'BEGIN { printf "%.2f", f ? 10000 * s / f : 0 }') | |"
