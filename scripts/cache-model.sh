#!/usr/bin/env bash
# The colour stage's cache misses as the board would see them: valgrind's
# cachegrind with the board's caches (Cortex-A7/A53: 32 KB 4-way L1 for
# instructions and for data, 512 KB 16-way L2, 64-byte lines) over the demo,
# several-target and noise frames, for each stage that bench/cache_model.cpp
# runs. Each stage runs twice, on FEW and on MANY frames; the difference over
# MANY - FEW frames is the steady cost of one frame, the set-up and the first
# touches left out. Prints a Markdown table of last-level (L2) misses per
# frame, and first-level data misses for reference.
#   scripts/cache-model.sh [BUILD_DIR]    (default build/plain)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/plain}
few=${FEW:-4}
many=${MANY:-16}
scripts/install-deps.sh --cache-model
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j4 --target huepilot-cache-model make-clip >/dev/null
program=$build/bench/huepilot-cache-model
work=$(mktemp -d /tmp/huepilot-cache-model-XXXXXX)
trap 'rm -rf "$work"' EXIT

# misses STAGE SAMPLE FRAMES: "LL D1" misses of the data (reads and writes)
# and of the instructions together, as cachegrind's summary counts them.
misses() {
  local out=$work/$1-$2-$3
  valgrind --tool=cachegrind --cache-sim=yes --cachegrind-out-file=/dev/null \
    --I1=32768,4,64 --D1=32768,4,64 --LL=524288,16,64 \
    "$program" "$1" "$2" "$3" >"$out.stdout" 2>"$out.log"
  local ll d1
  ll=$(sed -n 's/^==[0-9]*== LL misses: *\([0-9,]*\).*/\1/p' "$out.log" | tr -d ,)
  d1=$(sed -n 's/^==[0-9]*== D1  misses: *\([0-9,]*\).*/\1/p' "$out.log" | tr -d ,)
  [ -n "$ll" ] && [ -n "$d1" ] || {
    echo "cache-model: no summary from cachegrind for $1 $2 $3 (see $out.log)" >&2
    cat "$out.log" >&2
    exit 1
  }
  echo "$ll $d1"
}

stages=(stream table-2mib cvtcolor-inrange intervals frame)
declare -A label=(
  [stream]="floor: read the frame, write a mask"
  [table-2mib]="2 MiB table of every colour (before)"
  [cvtcolor-inrange]="cv::cvtColor + inRange"
  [intervals]="interval tables (now)"
  [frame]="processFrame, whole (now)")
samples=(demo several noise)
declare -A ll d1
for stage in "${stages[@]}"; do
  for sample in "${samples[@]}"; do
    read -r llFew d1Few < <(misses "$stage" "$sample" "$few")
    read -r llMany d1Many < <(misses "$stage" "$sample" "$many")
    ll[$stage,$sample]=$(((llMany - llFew) / (many - few)))
    d1[$stage,$sample]=$(((d1Many - d1Few) / (many - few)))
  done
done

echo "Cache misses per processed frame (640x480), cachegrind with the board's caches"
echo "(--I1=32768,4,64 --D1=32768,4,64 --LL=524288,16,64), steady state over frames $few to $many."
echo "Beyond the floor: the misses a stage adds to reading the frame and writing the mask."
echo
echo "| stage | L2 misses demo | several | noise | L2 beyond the floor demo | several | noise | L1D misses demo |"
echo "| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: |"
for stage in "${stages[@]}"; do
  row="| ${label[$stage]}"
  for sample in "${samples[@]}"; do row+=" | ${ll[$stage,$sample]}"; done
  for sample in "${samples[@]}"; do
    if [ "$stage" = frame ]; then row+=" | -"; else row+=" | $((ll[$stage,$sample] - ll[stream,$sample]))"; fi
  done
  echo "$row | ${d1[$stage,demo]} |"
done
echo
for sample in "${samples[@]}"; do
  awk -v s="$sample" -v t="${ll[table-2mib,$sample]}" -v n="${ll[intervals,$sample]}" -v f="${ll[stream,$sample]}" \
    'BEGIN {
      line = sprintf("%s: L2 misses, interval tables / 2 MiB table %.3f", s, n / t)
      if (t > f) line = line sprintf("; beyond the floor %.3f", (n - f) / (t - f))
      print line
    }'
done
