#!/usr/bin/env bash
# The instructions huepilot executes to start (cachegrind's count, threads
# included): for --version alone, and from start to the end of a 7-frame
# live GStreamer pipeline (the 7th frame is the first processed one, then
# the stream ends); and the shared objects the dynamic loader maps for that
# pipeline (GStreamer's plugins included). With a second program (one built
# from main, say), the same for it and the ratios after / before.
#   bench/startup-instructions.sh PROGRAM [BEFORE]
# Needs valgrind (scripts/install-deps.sh --cache-model).
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: bench/startup-instructions.sh PROGRAM [BEFORE]" >&2; exit 2; }
command -v valgrind >/dev/null || { echo "startup-instructions: needs valgrind" >&2; exit 1; }
work=$(mktemp -d /tmp/huepilot-instructions-XXXXXX)
trap 'rm -rf "$work"' EXIT
pipeline='videotestsrc is-live=true num-buffers=7 ! video/x-raw,width=320,height=240,framerate=30/1 ! videoconvert ! video/x-raw,format=BGR ! appsink'
window=(8 24 150 255 120 255 0)

# instructions PROGRAM ARGS...: cachegrind's instruction count of one run
# (the pipeline's end is status 255).
instructions() {
  { valgrind --tool=cachegrind --cache-sim=no --cachegrind-out-file=/dev/null "$@" 2>&1 >/dev/null || true; } |
    sed -n 's/.*I *refs: *\([0-9,]*\).*/\1/p' | tr -d ,
}

# measure PROGRAM: "version pipeline libraries" of one program.
measure() {
  local program version run libraries
  program=$(realpath "$1")
  version=$(instructions "$program" --version)
  : >"$work/serial.bin"
  run=$(instructions "$program" --camera "$pipeline" --serial "$work/serial.bin" "${window[@]}")
  grep -q '^D,' "$work/serial.bin" || { echo "startup-instructions: $1 processed no frame" >&2; exit 1; }
  libraries=$(LD_DEBUG=files "$program" --camera "$pipeline" --serial "$work/serial.bin" "${window[@]}" 2>&1 >/dev/null |
    grep -c 'generating link map' || true)
  echo "$version $run $libraries"
}

print() {
  awk -v name="$1" -v v="$2" -v r="$3" -v l="$4" 'BEGIN {
    printf "%s: --version %.1f M instructions; start to the end of a 7-frame live pipeline %.1f M; %d shared objects loaded\n",
      name, v / 1e6, r / 1e6, l }'
}

read -r av ar al < <(measure "$1")
print "$1" "$av" "$ar" "$al"
if [ $# -ge 2 ]; then
  read -r bv br bl < <(measure "$2")
  print "$2" "$bv" "$br" "$bl"
  awk -v av="$av" -v ar="$ar" -v bv="$bv" -v br="$br" 'BEGIN {
    printf "after / before: --version %.3f, 7-frame pipeline %.3f\n", av / bv, ar / br }'
fi
