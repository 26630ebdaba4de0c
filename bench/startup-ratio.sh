#!/usr/bin/env bash
# Start-up to the first processed frame, two huepilot programs side by side
# (for instance one built from main and one from a branch): each runs RUNS
# times, in turn with the other, on a 7-frame clip (whose 7th frame is the
# first processed one, and the last), with the demo's window and the serial
# line a regular file. Prints the median wall time of each and their ratio.
#   bench/startup-ratio.sh BEFORE AFTER [MAKE_CLIP] [RUNS]
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: bench/startup-ratio.sh BEFORE AFTER [MAKE_CLIP] [RUNS]" >&2; exit 2; }
before=$(realpath "$1")
after=$(realpath "$2")
make_clip=$(realpath "${3:-$(dirname "$0")/../build/plain/tools/make-clip}")
runs=${4:-21}
work=$(mktemp -d /tmp/huepilot-startup-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$make_clip" --frames 7 clip.avi >/dev/null

# seconds PROGRAM: one run's wall time; huepilot ends with 255 at the clip's end.
seconds() {
  : >serial.bin
  local start end status=0
  start=$(date +%s%N)
  "$1" --camera clip.avi --serial serial.bin 8 24 150 255 120 255 0 >stdout.txt 2>stderr.txt || status=$?
  end=$(date +%s%N)
  [ "$status" = 255 ] && grep -q '^D,' serial.bin || {
    echo "startup-ratio: $1 did not process the clip's frame (exit status $status)" >&2
    exit 1
  }
  echo $(((end - start) / 1000))
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

: >before.txt
: >after.txt
for ((i = 0; i < runs; ++i)); do
  seconds "$before" >>before.txt
  seconds "$after" >>after.txt
done
b=$(median <before.txt)
a=$(median <after.txt)
awk -v b="$b" -v a="$a" -v n="$runs" 'BEGIN {
  printf "start to the first processed frame (7-frame clip, median of %d runs each):\n", n
  printf "  before %.1f ms, after %.1f ms, after / before %.3f\n", b / 1000, a / 1000, a / b }'
