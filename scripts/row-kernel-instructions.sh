#!/usr/bin/env bash
# The colour window's row kernel, form by form, in instructions per
# 640x480 frame of the sample frames (bench/row_kernel_frames.cpp, each
# run checked against the portable form's mask): on this x86-64 machine
# the portable, SSE2 and AVX2 forms (where it has AVX2) under valgrind's
# cachegrind; the portable and NEON forms built statically for arm64 and
# armhf with the cross compilers (track/row_kernels*.cpp alone, with
# OpenCV's headers but none of its libraries) under qemu-user, which runs
# one instruction per translation block (-singlestep) and logs each block
# it executes (-d exec,nochain), so that the log's lines are the
# instructions executed (cachegrind does not run under qemu-user). Each
# count is the difference between 1 frame and none. The ARM part needs
# crossbuild-essential-arm64, crossbuild-essential-armhf and
# qemu-user-static, and is left out without them.
#   scripts/row-kernel-instructions.sh [BUILD_DIR]    (default build/plain)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/plain}
scripts/install-deps.sh --cache-model
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j4 --target huepilot-kernel-inputs huepilot-row-kernel-frames >/dev/null
work=$(mktemp -d /tmp/huepilot-row-kernels-XXXXXX)
trap 'rm -rf "$work"' EXIT
"$build/bench/huepilot-kernel-inputs" "$work"

# The runs' instruction counts: RUNNER FORM SAMPLE FRAMES.
native() {
  local log=$work/native.log
  valgrind --tool=cachegrind --cache-sim=no --cachegrind-out-file=/dev/null \
    "$build/bench/huepilot-row-kernel-frames" "$1" "$work" "$2" "$3" 2>"$log"
  sed -n 's/^==[0-9]*== I *refs: *\([0-9,]*\).*/\1/p' "$log" | tr -d ,
}
emulated() {
  "$qemu" -singlestep -d exec,nochain -D /dev/stdout "$work/$target" "$1" "$work" "$2" "$3" | grep -c '^Trace'
}
# row RUNNER TARGET FORM: one table row, per frame.
row() {
  local line="| $2 | $3" none one
  for sample in demo several noise; do
    none=$("$1" "$3" "$sample" 0)
    one=$("$1" "$3" "$sample" 1)
    line+=" | $((one - none))"
  done
  echo "$line |"
}

echo "Colour window row kernel, instructions per 640x480 frame (1 frame against none):"
echo
echo "| target | form | demo | several | noise |"
echo "| --- | --- | ---: | ---: | ---: |"
for form in portable sse2 avx2; do
  if [ "$form" = avx2 ] && ! grep -qw avx2 /proc/cpuinfo; then continue; fi
  row native "x86-64 (cachegrind)" "$form"
done
for tool in aarch64-linux-gnu-g++ arm-linux-gnueabihf-g++ qemu-aarch64-static qemu-arm-static; do
  command -v "$tool" >/dev/null || {
    echo
    echo "(no ARM forms: $tool is missing)"
    exit 0
  }
done
# OpenCV's universal intrinsics are headers; its configuration header lies
# under the host's multiarch directory.
flags=(-std=c++17 -O3 -static -DHUEPILOT_NEON_KERNELS -I. -I/usr/include/opencv4
  -I"/usr/include/$(gcc -print-multiarch)/opencv4")
aarch64-linux-gnu-g++ "${flags[@]}" bench/row_kernel_frames.cpp track/row_kernels.cpp track/row_kernels_neon.cpp \
  -o "$work/arm64"
arm-linux-gnueabihf-g++ "${flags[@]}" -mfpu=neon -c track/row_kernels_neon.cpp -o "$work/neon-armhf.o"
arm-linux-gnueabihf-g++ "${flags[@]}" bench/row_kernel_frames.cpp track/row_kernels.cpp "$work/neon-armhf.o" \
  -o "$work/armhf"
for target in arm64 armhf; do
  qemu=qemu-aarch64-static
  [ "$target" = armhf ] && qemu=qemu-arm-static
  for form in portable neon; do row emulated "$target (qemu-user)" "$form"; done
done
