#!/usr/bin/env bash
# Builds huepilot for an ARM target and tests that build on this machine
# under qemu-user:
#
#   scripts/test-arm.sh armhf    the ARMv7 boards (Debian 12 armhf)
#   scripts/test-arm.sh arm64    the 64-bit ARM boards (Debian 12 arm64)
#
#   1. a Debian 12 root of the architecture holding the project's -dev
#      packages, made once and cached in /var/cache/huepilot (several
#      minutes the first time);
#   2. a cross build with crossbuild-essential-<arch> against that root
#      (Release with the flags of the Debian package, in build/<arch>, which
#      scripts/package.sh then packages as it is; the sanitized build stays
#      native, since LeakSanitizer cannot work under qemu-user, which has no
#      ptrace);
#   3. the ctest suite, run through qemu, and the tests of the row kernels'
#      results once more with their portable forms forced. The slow
#      end-to-end tests that check nothing of the processor (label
#      slow-e2e) run on one ARM target only: armhf, whose 32-bit sizes and
#      offsets differ most from this machine's;
#   4. the demo with the ARM programs;
#   5. the ARM huepilot and the native one on the same clips, which must
#      send the same bytes on the serial line. The clips are made once, by
#      the native make-clip: JPEG encoding differs between architectures, so
#      each side making its own would not compare like with like.
# Needs root (it installs packages, mounts binfmt_misc and uses chroot).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
source scripts/debian-root.sh

(($# == 1)) || droot_die "usage: scripts/test-arm.sh armhf|arm64"
arch=$1
droot_require_arm "$arch"
droot_require_root
# The ARM target that also runs the tests labelled slow-e2e.
full_suite_arch=armhf
started=$SECONDS
# Each stage's heading, with the time so far (CI's budget is read off them).
stage() { echo "== $* ($((SECONDS - started)) s so far)"; }
jobs=$(nproc)
native=build/plain  # the plain build of scripts/test.sh, with the same settings
cross=build/$arch
qemu=$(droot_arm_qemu "$arch")

scripts/install-deps.sh
droot_host_install "crossbuild-essential-$arch" debootstrap dpkg-dev
droot_enable_arm "$arch"

mapfile -t root_packages < <(droot_dev_packages scripts/install-deps.sh)
droot_lock
droot_cached "$arch-dev" "$arch" "${root_packages[@]}"
root=$DROOT_PATH
# qemu looks every absolute path up in its prefix first. The root's /dev
# must be empty, or ttyname() of a pseudo-terminal would name the root's
# copy; its /tmp likewise, so that temporary files are the machine's own.
# The cross linker and qemu only read the root from here on.
find "$root/dev" "$root/tmp" -mindepth 1 -delete
chmod 1777 "$root/tmp"
export QEMU_LD_PREFIX=$root
stage "$arch root: $root"

stage "native build in $native"
cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$native" -j "$jobs" --target huepilot make-clip >/dev/null

# Tests labelled browser drive headless Chromium on this machine, and those
# labelled fuzz are clang/libFuzzer harnesses: neither exists for the ARM
# builds, so those labels are left out here (the native runs cover them).
# The slow end-to-end tests (slow-e2e) check what the programs do, not how
# the processor computes it: one ARM target is enough for them. The build
# leaves out the programs of those labels too (HUEPILOT_TESTS_LEFT_OUT):
# compiling what is not run is a quarter of an ARM build on two cores.
left_out='browser|fuzz'
[ "$arch" = "$full_suite_arch" ] || left_out+='|slow-e2e'

stage "$arch build in $cross"
if [ -f "$cross/CMakeCache.txt" ] && ! droot_build_has_package_flags "$cross" "$arch" "$root"; then
  rm -rf "$cross"  # made against another root or with other flags: its cache is stale
fi
(droot_package_flags "$arch"
  cmake -S . -B "$cross" -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/toolchain-$arch.cmake" \
    -DHUEPILOT_DEBIAN_ROOT="$root" -DCMAKE_BUILD_TYPE=Release -DHUEPILOT_TESTS=ON -DHUEPILOT_BENCH=OFF \
    "-DHUEPILOT_TESTS_LEFT_OUT=${left_out//|/;}" >/dev/null)
cmake --build "$cross" -j "$jobs"
readelf -h "$cross/huepilot" | grep -q "Machine: *$(droot_arm_machine "$arch")\$" ||
  droot_die "$cross/huepilot is not an $arch program"

# The native run's test times order this one, longest first (emulation
# stretches them all): otherwise the slow end-to-end tests, last in the
# list, start last and run on alone.
scripts/seed-test-order.sh "$native" "$cross"
stage "ctest under $qemu (leaving out the labels $left_out)"
ctest_log=$cross/ctest-$arch.log
status=0
ctest --test-dir "$cross" --output-on-failure -j "$jobs" -LE "$left_out" 2>&1 | tee "$ctest_log" || status=$?
passed=$(sed -n 's/^[0-9]*% tests passed, [0-9]* tests failed out of \([0-9]*\)$/\1/p' "$ctest_log")
[ -n "$passed" ] && ((passed > 0)) || droot_die "ctest under qemu ran no test"
# Emulation is several times slower than the machine: a test that counts
# what a server streams while it is loaded can starve when every core runs
# emulated tests beside it. Those that failed run again one at a time,
# where they must pass.
if ((status != 0)); then
  stage "ctest under $qemu: the failed tests again, one at a time"
  ctest --test-dir "$cross" --output-on-failure -j 1 --rerun-failed ||
    droot_die "ctest under qemu failed"
fi

# The row kernels have a NEON form, chosen where the processor has NEON
# (qemu's has); HUEPILOT_PORTABLE=1 forces the portable one. The tests of
# what they compute run again that way: both must give every bit.
stage "ctest under $qemu, portable row kernels (HUEPILOT_PORTABLE=1)"
portable_log=$cross/ctest-$arch-portable.log
HUEPILOT_PORTABLE=1 ctest --test-dir "$cross" --output-on-failure -j "$jobs" \
  -R 'ColourWindow|Median|FrameExactness|FramePipeline|RowKernels' 2>&1 | tee "$portable_log" ||
  droot_die "ctest under qemu with the portable row kernels failed"
portable_passed=$(sed -n 's/^[0-9]*% tests passed, [0-9]* tests failed out of \([0-9]*\)$/\1/p' "$portable_log")
[ -n "$portable_passed" ] && ((portable_passed > 0)) || droot_die "ctest with the portable row kernels ran no test"

# The demo configures the directory it is given again (without tests) and
# builds its three programs there: the cross build's cache keeps the
# toolchain, so they are the ARM ones.
stage "demo with the $arch programs"
HUEPILOT_BUILD_DIR=$cross bash scripts/demo.sh

# Two clips, both made here: the demo's Motion-JPEG file, and the same
# frames as PNG images. Decoding JPEG frames may differ by a few pixel
# values between architectures (the decoders' optimised transforms), which
# moves the centroids in the traces a little but must not change a command.
# PNG frames decode exactly, so on them the ARM program must repeat the
# native one byte for byte: commands, traces and snapshots.
stage "$arch and native huepilot on the same clips"
compare=$cross/compare
rm -rf "$compare"
mkdir -p "$compare/png"
"$native/tools/make-clip" --frames 96 "$compare/clip.avi" >/dev/null
"$native/tools/make-clip" --frames 96 "$compare/png/%04d.png" >/dev/null
settings=(8 24 150 255 120 255 1)
# run_on_clip NAME CAMERA SIDE PROGRAM: runs in $compare/NAME-SIDE.
run_on_clip() {
  local dir=$compare/$1-$3 status=0
  mkdir -p "$dir"
  # A regular file as the serial line records the bytes exactly (huepilot
  # notes that it is not a terminal and writes to it as a file; it opens
  # the device without creating it).
  : >"$dir/serial.bin"
  (cd "$dir" && "$4" --camera "$2" --serial serial.bin "${settings[@]}" >stdout.txt 2>stderr.txt) ||
    status=$?
  echo "   $1, $3: exit status $status, $(grep -c '^D,' "$dir/serial.bin" || true) commands"
  [ "$status" = 255 ] || droot_die "the $3 run on the $1 clip did not end at its end (see $dir)"
  [ -s "$dir/serial.bin" ] || droot_die "the $3 run on the $1 clip sent nothing"
}
for clip in mjpg png; do
  camera=../clip.avi
  [ "$clip" = png ] && camera=../png/%04d.png
  run_on_clip "$clip" "$camera" native "$repo/$native/huepilot"
  run_on_clip "$clip" "$camera" "$arch" "$repo/$cross/huepilot"
  cmp "$compare/$clip-native/serial.bin" "$compare/$clip-$arch/serial.bin" ||
    droot_die "on the $clip clip the $arch program sent other commands than the native one (see $compare)"
done
for f in stdout.txt segmented-smooth.jpg blob.jpg; do
  cmp "$compare/png-native/$f" "$compare/png-$arch/$f" ||
    droot_die "on the PNG clip the $arch program's $f differs from the native one's (see $compare)"
done
echo "   the same commands on both clips; on the PNG clip also the same traces and snapshots"
if ! cmp -s "$compare/mjpg-native/stdout.txt" "$compare/mjpg-$arch/stdout.txt"; then
  echo "   on the Motion-JPEG clip the traces differ in $(diff "$compare/mjpg-native/stdout.txt" \
    "$compare/mjpg-$arch/stdout.txt" | grep -c '^<' || true) lines (decoding differences)"
fi

echo "== $arch: done in $((SECONDS - started)) s"
echo "$arch: $((passed + portable_passed + 3)) passed, 0 failed"
