#!/usr/bin/env bash
# Builds huepilot for the ARMv7 boards (Debian 12 armhf) and tests that build
# on this machine under qemu-user:
#   1. a Debian 12 armhf root holding the project's -dev packages, made once
#      and cached in /var/cache/huepilot (a few minutes the first time);
#   2. a cross build with crossbuild-essential-armhf against that root
#      (Release, in build/armhf; the sanitized build stays native, since
#      LeakSanitizer cannot work under qemu-user, which has no ptrace);
#   3. the ctest suite, run through qemu;
#   4. the demo with the armhf programs;
#   5. the armhf huepilot and the native one on the same clip, which must
#      send the same bytes on the serial line. The clip is made once, by the
#      native make-clip: JPEG encoding differs between architectures, so each
#      side making its own would not compare like with like.
# Needs root (it installs packages, mounts binfmt_misc and uses chroot).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
source scripts/debian-root.sh

droot_require_root
started=$SECONDS
jobs=$(nproc)
native=${HUEPILOT_BUILD_DIR:-build/plain}
cross=build/armhf

scripts/install-deps.sh
droot_host_install crossbuild-essential-armhf debootstrap
droot_enable_arm

mapfile -t root_packages < <(droot_armhf_dev_packages scripts/install-deps.sh)
droot_lock
droot_cached armhf-dev armhf "${root_packages[@]}"
root=$DROOT_PATH
# qemu looks every absolute path up in its prefix first. The root's /dev
# must be empty, or ttyname() of a pseudo-terminal would name the root's
# copy; its /tmp likewise, so that temporary files are the machine's own.
# The cross linker and qemu only read the root from here on.
find "$root/dev" "$root/tmp" -mindepth 1 -delete
chmod 1777 "$root/tmp"
export QEMU_LD_PREFIX=$root
echo "== armhf root: $root ($((SECONDS - started)) s so far)"

echo "== native build in $native"
cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$native" -j "$jobs" --target huepilot make-clip >/dev/null

echo "== armhf build in $cross"
if [ -f "$cross/CMakeCache.txt" ] && ! grep -qx "HUEPILOT_ARMHF_ROOT:PATH=$root" "$cross/CMakeCache.txt"; then
  rm -rf "$cross"  # made against another root: its cached paths are stale
fi
cmake -S . -B "$cross" -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/toolchain-armhf.cmake" \
  -DHUEPILOT_ARMHF_ROOT="$root" -DCMAKE_BUILD_TYPE=Release -DHUEPILOT_TESTS=ON -DHUEPILOT_BENCH=OFF >/dev/null
cmake --build "$cross" -j "$jobs"
file -L "$cross/huepilot" | grep -q 'ARM, EABI5' || droot_die "$cross/huepilot is not an armhf program"

# Tests labelled browser drive headless Chromium on this machine, and those
# labelled fuzz are clang/libFuzzer harnesses: neither exists for the armhf
# build, so those labels are left out here (the native runs cover them).
echo "== ctest under qemu-arm"
ctest_log=$cross/ctest-armhf.log
status=0
ctest --test-dir "$cross" --output-on-failure -j "$jobs" -LE 'browser|fuzz' 2>&1 | tee "$ctest_log" || status=$?
((status == 0)) || droot_die "ctest under qemu failed"
passed=$(sed -n 's/^100% tests passed, 0 tests failed out of \([0-9]*\)$/\1/p' "$ctest_log")
[ -n "$passed" ] && ((passed > 0)) || droot_die "ctest under qemu ran no test"

# The demo configures the directory it is given again (without tests) and
# builds its three programs there: the cross build's cache keeps the
# toolchain, so they are the armhf ones.
echo "== demo with the armhf programs"
HUEPILOT_BUILD_DIR=$cross bash scripts/demo.sh

echo "== armhf and native huepilot on the same clip"
compare=$cross/compare
rm -rf "$compare"
mkdir -p "$compare/native" "$compare/armhf"
"$native/tools/make-clip" --frames 96 "$compare/clip.avi"
settings=(8 24 150 255 120 255 1)
run_on_clip() {
  local program=$1 dir=$2 status=0
  # A regular file as the serial line records the bytes exactly (huepilot
  # notes that it is not a terminal and writes to it as a file; it opens
  # the device without creating it).
  : >"$dir/serial.bin"
  (cd "$dir" && "$program" --camera ../clip.avi --serial serial.bin "${settings[@]}" \
    >stdout.txt 2>stderr.txt) || status=$?
  echo "$status" >"$dir/status"
}
run_on_clip "$repo/$native/huepilot" "$compare/native"
run_on_clip "$repo/$cross/huepilot" "$compare/armhf"
for side in native armhf; do
  echo "   $side: exit status $(cat "$compare/$side/status"), $(grep -c '^D,' "$compare/$side/serial.bin" || true) commands"
done
[ "$(cat "$compare/native/status")" = 255 ] || droot_die "the native run did not end at the end of the clip"
[ "$(cat "$compare/armhf/status")" = 255 ] || droot_die "the armhf run did not end at the end of the clip"
[ -s "$compare/native/serial.bin" ] || droot_die "the native run sent nothing"
cmp "$compare/native/serial.bin" "$compare/armhf/serial.bin" ||
  droot_die "the armhf program sent other commands than the native one (see $compare)"
if cmp -s "$compare/native/stdout.txt" "$compare/armhf/stdout.txt"; then
  echo "   same commands and the same debug traces"
else
  echo "   same commands; the debug traces differ:"
  diff "$compare/native/stdout.txt" "$compare/armhf/stdout.txt" | head -n 10 || true
fi

echo "== armhf: done in $((SECONDS - started)) s"
echo "armhf: $((passed + 2)) passed, 0 failed"
