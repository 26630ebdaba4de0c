#!/usr/bin/env bash
# Builds the Debian 12 packages of huepilot for amd64 (this machine), armhf
# and arm64 (the boards) into build/packages/, checks them with lintian, and
# installs each into a fresh Debian 12 root of its architecture, where apt
# resolves its dependencies and the installed programs run a short clip
# (the installs run side by side, each package's as soon as it is built).
# The amd64 check also verifies the service unit with systemd-analyze.
#
#   bash scripts/package.sh                  every architecture
#   bash scripts/package.sh armhf arm64      some
#
# A build the tests already made with the package's flags is packaged as
# it is: build/plain for amd64 when CI configured it so, build/<arch> of
# scripts/test-arm.sh for the ARM targets. Otherwise the package is built
# in build/package-<arch>.
#
# Needs root (packages, debootstrap, chroot). The roots are cached in
# /var/cache/huepilot, shared with scripts/test-arm.sh; the first run
# takes a few minutes longer.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
source scripts/debian-root.sh

droot_require_root
started=$SECONDS
jobs=$(nproc)
out=build/packages
archs=("$@")
((${#archs[@]})) || archs=(amd64 armhf arm64)
for arch in "${archs[@]}"; do
  case $arch in
    amd64 | armhf | arm64) ;;
    *) droot_die "unknown architecture '$arch' (amd64, armhf or arm64)" ;;
  esac
done
[ "$(dpkg --print-architecture)" = amd64 ] || droot_die "this script builds on an amd64 machine"

scripts/install-deps.sh
droot_host_install debootstrap help2man lintian dpkg-dev
mapfile -t root_packages < <(droot_dev_packages scripts/install-deps.sh)
droot_lock
version=$(sed -n 's/^project(huepilot VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || droot_die "cannot read the version from CMakeLists.txt"
mkdir -p "$out"

# An ARM package's shared-library dependencies, by dpkg-shlibdeps inside
# the architecture's build root, whose package database knows its
# libraries.
arm_shlibdeps() {
  local arch=$1 dev_root=$2 stage=$3
  local work=$dev_root/tmp/huepilot-shlibdeps
  rm -rf "$work"
  mkdir -p "$work/debian/huepilot/usr/bin" "$work/debian/huepilot/usr/lib/huepilot"
  : >"$work/debian/control"
  cp "$stage/usr/bin/"* "$work/debian/huepilot/usr/bin/"
  # huepilot's module of OpenCV's readers, which it opens with dlopen.
  cp "$stage/usr/lib/huepilot/"*.so "$work/debian/huepilot/usr/lib/huepilot/"
  droot_mount "$dev_root"
  local status=0 line
  line=$(droot_chroot "$dev_root" sh -c \
    "cd /tmp/huepilot-shlibdeps && DEB_HOST_ARCH=$arch dpkg-shlibdeps -O debian/huepilot/usr/bin/* debian/huepilot/usr/lib/huepilot/*.so" \
    2>"$work.log") || status=$?
  droot_unmount "$dev_root"
  rm -rf "$work"
  ((status == 0)) || { cat "$work.log" >&2; droot_die "dpkg-shlibdeps failed in the $arch root"; }
  rm -f "$work.log"
  echo "${line#shlibs:Depends=}"
}

# The build directory to package ARCH from: the tests' own when it was made
# with the package's flags (against ROOT for ARM), else a new one.
package_build_dir() {
  local arch=$1 root=$2 tested=build/plain
  [ "$arch" = amd64 ] || tested=build/$arch
  if droot_build_has_package_flags "$tested" "$arch" "$root"; then
    echo "$tested"
  else
    echo "build/package-$arch"
  fi
}

build_package() {
  local arch=$1 dev_root="" dir
  if [ "$arch" != amd64 ]; then
    droot_host_install "crossbuild-essential-$arch"
    droot_enable_arm "$arch"
    droot_cached "$arch-dev" "$arch" "${root_packages[@]}"
    dev_root=$DROOT_PATH
  fi
  dir=$(package_build_dir "$arch" "$dev_root")
  local cmake_args=(-DCMAKE_INSTALL_PREFIX=/usr -DHUEPILOT_MANPAGES=ON)
  if [ "$dir" = "build/package-$arch" ]; then
    echo "== $arch: build in $dir"
    rm -rf "$dir"
    cmake_args+=(-DCMAKE_BUILD_TYPE=Release -DHUEPILOT_TESTS=OFF -DHUEPILOT_BENCH=OFF)
    if [ "$arch" != amd64 ]; then
      cmake_args+=(-DCMAKE_TOOLCHAIN_FILE="$repo/cmake/toolchain-$arch.cmake" -DHUEPILOT_DEBIAN_ROOT="$dev_root")
    fi
  else
    # Only the install layout and the man pages are added: nothing is
    # compiled again.
    echo "== $arch: packaging the tested build in $dir"
  fi
  (droot_package_flags "$arch" && cmake -S . -B "$dir" "${cmake_args[@]}" >/dev/null)
  cmake --build "$dir" -j "$jobs" >/dev/null

  local cpack_args=(-G DEB -B "$repo/$dir/cpack")
  if [ "$arch" != amd64 ]; then
    local stage=$repo/$dir/stage depends
    rm -rf "$stage"
    DESTDIR=$stage cmake --install "$dir" --strip >/dev/null
    depends=$(arm_shlibdeps "$arch" "$dev_root" "$stage")
    rm -rf "$stage"
    [ -n "$depends" ] || droot_die "no shared-library dependencies found for $arch"
    cpack_args+=(-D CPACK_DEBIAN_PACKAGE_ARCHITECTURE="$arch" -D "CPACK_DEBIAN_PACKAGE_DEPENDS=passwd, $depends")
  fi
  rm -rf "$dir/cpack"
  (cd "$dir" && cpack "${cpack_args[@]}" >cpack.log 2>&1) || { cat "$dir/cpack.log" >&2; droot_die "cpack failed"; }
  local deb=$dir/cpack/huepilot_${version}_$arch.deb
  [ -f "$deb" ] || droot_die "cpack made no $deb"
  cp "$deb" "$out/"
  echo "   $out/$(basename "$deb"):"
  dpkg-deb --field "$deb" Architecture Depends | sed 's/^/     /'
}

run_lintian() {
  local deb=$1 status=0
  echo "== lintian $(basename "$deb")"
  lintian --fail-on error --display-info "$deb" >"$deb.lintian" 2>&1 || status=$?
  grep -v '^running with root privileges' "$deb.lintian" | sed 's/^/   /' || true
  echo "   errors: $(grep -c '^E:' "$deb.lintian" || true), warnings: $(grep -c '^W:' "$deb.lintian" || true)," \
    "info: $(grep -c '^I:' "$deb.lintian" || true)"
  ((status == 0)) || droot_die "lintian found errors in $deb"
}

# Installs the package into a copy of a fresh Debian 12 root of its
# architecture and runs what it installed.
check_install() {
  local arch=$1 deb=$2
  echo "== $arch: install into a fresh Debian 12 root"
  droot_cached "$arch-base" "$arch"
  local check=$HUEPILOT_CACHE/check-$arch.tmp
  droot_remove "$check"
  DROOT_TEMPORARY+=("$check")
  cp -a "$DROOT_PATH" "$check"
  # This root checks the package's documentation too.
  rm -f "$check/etc/dpkg/dpkg.cfg.d/huepilot-nodoc"
  cp "$deb" "$check/tmp/"
  local extra=()
  # systemd-analyze comes with systemd, and runs man for Documentation=.
  [ "$arch" = amd64 ] && extra=(systemd man-db)
  droot_apt_install "$check" "/tmp/$(basename "$deb")" "${extra[@]}" >"$check.log" 2>&1 ||
    { tail -n 20 "$check.log" >&2; droot_die "apt could not install $(basename "$deb") in a fresh $arch root"; }
  rm -f "$check.log"
  droot_mount "$check"
  local status=0
  droot_chroot "$check" sh -s "$version" <<'EOF' || status=$?
set -eu
fail() { echo "   FAILED: $*"; exit 1; }
version=$1
[ "$(huepilot --version)" = "huepilot $version" ] || fail "huepilot --version"
echo "   huepilot --version: huepilot $version"
for program in huepilot-tune huepilot-motor-sim huepilot-make-clip; do
  "$program" --help >/dev/null || fail "$program --help"
done
cd /tmp
# 25 frames: the first sizes the images, then every sixth is processed.
huepilot-make-clip --frames 25 clip.avi >/dev/null || fail "huepilot-make-clip"
: >serial.out  # a file standing in for the serial device, which huepilot does not create
status=0
huepilot --camera clip.avi --serial serial.out 8 24 150 255 120 255 0 >run.out 2>run.err || status=$?
[ "$status" = 255 ] || fail "huepilot on the clip ended with status $status, not 255: $(cat run.err)"
commands=$(grep -c '^D,' serial.out || true)
[ "$commands" = 4 ] || fail "huepilot sent $commands commands on the clip, not 4"
echo "   clip of 25 frames: status 255, $commands drive commands"
# huepilot-tune on frame 7, the first one huepilot processes, names the
# command huepilot sent for it.
tuned=$(huepilot-tune --camera clip.avi --window 8 24 150 255 120 255 | sed -n 's/^command: //p') ||
  fail "huepilot-tune on the clip"
[ "$tuned" = "$(head -n 1 serial.out | tr -d '\r')" ] || fail "huepilot-tune's command '$tuned' is not huepilot's first"
echo "   huepilot-tune on frame 7: $tuned, huepilot's first command"
groups=$(id -nG huepilot) || fail "no user huepilot"
for group in dialout video; do
  case " $groups " in *" $group "*) ;; *) fail "huepilot is not in $group: $groups" ;; esac
done
echo "   user huepilot in groups: $groups"
dpkg-query -W -f='${Conffiles}\n' huepilot | grep -q '^ /etc/default/huepilot ' || fail "/etc/default/huepilot is no conffile"
for f in /lib/systemd/system/huepilot.service /usr/share/doc/huepilot/examples/60-huepilot.rules \
  /usr/share/doc/huepilot/examples/huepilot-network.conf \
  /usr/share/man/man1/huepilot.1.gz /usr/share/man/man1/huepilot-tune.1.gz \
  /usr/share/man/man1/huepilot-motor-sim.1.gz /usr/share/man/man1/huepilot-make-clip.1.gz; do
  [ -f "$f" ] || fail "$f is missing"
done
echo "   conffile /etc/default/huepilot, unit, man pages, udev and network examples in place"
if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify /lib/systemd/system/huepilot.service || fail "systemd-analyze verify"
  echo "   systemd-analyze verify huepilot.service: clean"
  # The confinement's rating, 0 (confined) to 10: at most 3.0.
  exposure=$(systemd-analyze security --offline=yes /lib/systemd/system/huepilot.service 2>&1 |
    sed -n 's/.*Overall exposure level for huepilot.service: \([0-9.]*\).*/\1/p')
  [ -n "$exposure" ] || fail "systemd-analyze security gave no rating"
  awk -v e="$exposure" 'BEGIN { exit !(e <= 3.0) }' || fail "huepilot.service exposure $exposure is above 3.0"
  echo "   systemd-analyze security huepilot.service: exposure $exposure"
fi
apt-get purge -y -qq huepilot >/dev/null || fail "apt-get purge huepilot"
[ ! -e /etc/default/huepilot ] && [ ! -e /usr/bin/huepilot ] || fail "purge left files behind"
echo "   purged cleanly"
EOF
  droot_unmount "$check"
  droot_remove "$check"
  ((status == 0)) || droot_die "the installed $arch package failed its checks"
}

# Each package's install check runs beside the next packages' building and
# the other checks: it is mostly downloads, and dpkg one file at a time
# under qemu, which leave room on two cores. Its lines come in order once it
# is done; it cleans up its own root however it ends, and a failed step here
# ends the checks still running.
checks=()
end_checks() {
  local pid
  for pid in "${checks[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  wait || true
  droot_on_exit
}
trap end_checks EXIT
for arch in "${archs[@]}"; do
  build_package "$arch"
  deb=$out/huepilot_${version}_$arch.deb
  run_lintian "$deb"
  # The bare root is made here if needed, not by two checks at once.
  droot_cached "$arch-base" "$arch"
  (trap droot_on_exit EXIT; trap 'exit 130' INT TERM; check_install "$arch" "$deb") >"$deb.check" 2>&1 &
  checks+=($!)
done
failed=()
for i in "${!archs[@]}"; do
  status=0
  wait "${checks[i]}" || status=$?
  cat "$out/huepilot_${version}_${archs[i]}.deb.check"
  ((status == 0)) || failed+=("${archs[i]}")
done
checks=()
((${#failed[@]} == 0)) || droot_die "the install check failed for: ${failed[*]}"
echo "== packages in $out/, checked in $((SECONDS - started)) s"
