#!/usr/bin/env bash
# The ARM forms of the colour window's row kernel under emulation: each
# form (portable, NEON) built statically for arm64 and armhf with the cross
# compilers (bench/arm_kernels.cpp and track/row_kernels*.cpp alone, with
# OpenCV's headers but none of its libraries), run under qemu-user over the
# sample frames, checked against the portable form's mask, and its
# instructions counted: qemu runs one instruction per translation block
# (-singlestep) and logs each block it executes (-d exec,nochain), so the
# log's lines are the instructions executed. The difference between 3 and
# 1 frames is one frame's count. cachegrind does not run under qemu-user.
# Needs crossbuild-essential-arm64, crossbuild-essential-armhf and
# qemu-user-static.
#   scripts/arm-kernel-instructions.sh [BUILD_DIR]    (default build/plain)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/plain}
for tool in aarch64-linux-gnu-g++ arm-linux-gnueabihf-g++ qemu-aarch64-static qemu-arm-static; do
  command -v "$tool" >/dev/null || {
    echo "arm-kernel-instructions: $tool is missing (crossbuild-essential-arm64, crossbuild-essential-armhf, qemu-user-static)" >&2
    exit 1
  }
done
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j4 --target huepilot-kernel-inputs >/dev/null
work=$(mktemp -d /tmp/huepilot-arm-kernels-XXXXXX)
trap 'rm -rf "$work"' EXIT
"$build/bench/huepilot-kernel-inputs" "$work"
# OpenCV's universal intrinsics are headers; its configuration header lies
# under the host's multiarch directory.
flags=(-std=c++17 -O3 -static -DHUEPILOT_NEON_KERNELS -I. -I/usr/include/opencv4
  -I"/usr/include/$(gcc -print-multiarch)/opencv4")
aarch64-linux-gnu-g++ "${flags[@]}" bench/arm_kernels.cpp track/row_kernels.cpp track/row_kernels_neon.cpp \
  -o "$work/arm64"
arm-linux-gnueabihf-g++ "${flags[@]}" -mfpu=neon -c track/row_kernels_neon.cpp -o "$work/neon-armhf.o"
arm-linux-gnueabihf-g++ "${flags[@]}" bench/arm_kernels.cpp track/row_kernels.cpp "$work/neon-armhf.o" -o "$work/armhf"

# count QEMU PROGRAM FORM SAMPLE FRAMES: the instructions the run executed.
count() {
  "$1" -singlestep -d exec,nochain -D /dev/stdout "$2" "$3" "$work" "$4" "$5" | grep -c '^Trace'
}

echo "Colour window row kernel, instructions per 640x480 frame under qemu-user (frames 1 to 3):"
echo
echo "| target | form | demo | several | noise |"
echo "| --- | --- | ---: | ---: | ---: |"
for target in arm64 armhf; do
  qemu=qemu-aarch64-static
  [ "$target" = armhf ] && qemu=qemu-arm-static
  for form in portable neon; do
    row="| $target | $form"
    for sample in demo several noise; do
      one=$(count "$qemu" "$work/$target" "$form" "$sample" 1)
      three=$(count "$qemu" "$work/$target" "$form" "$sample" 3)
      row+=" | $(((three - one) / 2))"
    done
    echo "$row |"
  done
done
