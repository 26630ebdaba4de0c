#!/usr/bin/env bash
# Instructions per processed frame beyond decoding, as the board's cost is
# counted: valgrind's cachegrind (instruction counts only, which do not
# move with the machine's load) over bench/frame_instructions.cpp, each
# case on FEW and on MANY frames; the difference over MANY - FEW frames is
# one frame's steady cost, the set-up left out. Prints a Markdown table and
# the ratios the road is held to: the busy scene's 8 windows (two on the
# background) against its one window, 256 small discs against one disc.
# HUEPILOT_PORTABLE=1 in the environment counts the portable row kernels.
#   scripts/frame-instructions.sh [BUILD_DIR]    (default build/plain)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/plain}
few=${FEW:-3}
many=${MANY:-11}
scripts/install-deps.sh --cache-model
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j4 --target huepilot-frame-instructions make-clip >/dev/null
program=$build/bench/huepilot-frame-instructions
work=$(mktemp -d /tmp/huepilot-frame-instructions-XXXXXX)
trap 'rm -rf "$work"' EXIT

# instructions SCENE WINDOWS FRAMES [picture]: every instruction the program ran.
instructions() {
  local out=$work/$1-$2-$3-${4:-}
  valgrind --tool=cachegrind --cache-sim=no --cachegrind-out-file=/dev/null "$program" "$@" \
    >"$out.stdout" 2>"$out.log"
  local count
  count=$(sed -n 's/^==[0-9]*== I *refs: *\([0-9,]*\).*/\1/p' "$out.log" | tr -d ,)
  [ -n "$count" ] || {
    echo "frame-instructions: no summary from cachegrind for $* (see $out.log)" >&2
    cat "$out.log" >&2
    exit 1
  }
  echo "$count"
}

# perFrame SCENE WINDOWS [picture]
perFrame() {
  local a b
  a=$(instructions "$1" "$2" "$few" ${3:+"$3"})
  b=$(instructions "$1" "$2" "$many" ${3:+"$3"})
  echo $(((b - a) / (many - few)))
}

cases=("demo 1" "demo 1 picture" "busy 1" "busy 8" "busy 8 picture" "disc 1" "discs 1" "discs 1 picture")
declare -A count
echo "Instructions per processed frame (640x480) beyond decoding, cachegrind, frames $few to $many;"
forms="the form chosen at start-up"
[ "${HUEPILOT_PORTABLE:-}" = 1 ] && forms="portable (HUEPILOT_PORTABLE=1)"
echo "row kernels: $forms."
echo
echo "| scene | windows | picture drawn | instructions per frame |"
echo "| --- | ---: | --- | ---: |"
for c in "${cases[@]}"; do
  read -r scene windows picture <<<"$c"
  count[$c]=$(perFrame "$scene" "$windows" "$picture")
  drawn=no; [ -n "$picture" ] && drawn=yes
  echo "| $scene | $windows | $drawn | ${count[$c]} |"
done
echo
awk -v b8="${count[busy 8]}" -v b1="${count[busy 1]}" -v d256="${count[discs 1]}" -v d1="${count[disc 1]}" 'BEGIN {
  printf "busy: 8 windows / 1 window %.2f\n", b8 / b1
  printf "discs: 256 / 1 %.2f\n", d256 / d1
}'
