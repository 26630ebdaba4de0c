#!/usr/bin/env bash
# Makes the Debian 12 roots scripts/test-arm.sh and scripts/package.sh use,
# or finds them in /var/cache/huepilot: for each ARM architecture named its
# bare root and its build root (the bare one with the project's -dev
# packages), for amd64 the bare root the package is installed into.
#
#   scripts/make-roots.sh armhf arm64 amd64
#
# CI runs it beside scripts/test.sh: making a root is mostly one dpkg at a
# time under qemu and downloads, which leaves room beside the builds and
# the tests. The other scripts find the roots in the cache (and make them
# themselves when this has not run). Needs root.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/debian-root.sh

(($#)) || droot_die "usage: scripts/make-roots.sh ARCH... (armhf, arm64, amd64)"
for arch in "$@"; do
  [ "$arch" = amd64 ] || droot_require_arm "$arch"
done
droot_require_root
started=$SECONDS
droot_host_install debootstrap
mapfile -t root_packages < <(droot_dev_packages scripts/install-deps.sh)
droot_lock
for arch in "$@"; do
  if [ "$arch" = amd64 ]; then
    droot_cached "$arch-base" "$arch"
  else
    droot_enable_arm "$arch"
    droot_cached "$arch-dev" "$arch" "${root_packages[@]}"
  fi
  echo "make-roots: $arch ready ($((SECONDS - started)) s so far)"
done
