# Shared by test-arm.sh and package.sh (sourced, not run): makes Debian 12
# roots of a given architecture with debootstrap, runs apt inside them, and
# keeps finished roots under /var/cache/huepilot; the Debian names of the
# ARM targets and the flags their packages are built with.
#
# A root is built in a temporary directory and renamed into place only when
# it is complete, so an interrupted run leaves no half-built root behind; the
# next run removes such leftovers (after unmounting what they still hold).

HUEPILOT_CACHE=${HUEPILOT_CACHE:-/var/cache/huepilot}
DEBIAN_SUITE=bookworm
# Raise when the way roots are made changes, so that older cached roots are
# rebuilt rather than reused.
DEBIAN_ROOT_FORMAT=2

# Directories to unmount and remove when the calling script ends, however
# it ends (roots being built, throw-away copies for install checks).
DROOT_TEMPORARY=()
droot_on_exit() {
  local d
  for d in "${DROOT_TEMPORARY[@]}"; do
    droot_remove "$d"
    rm -f "$d.log"
  done
}
trap droot_on_exit EXIT
trap 'exit 130' INT TERM

droot_log() { echo "debian-root: $*" >&2; }
droot_die() { droot_log "$*"; exit 1; }

droot_require_root() {
  [ "$(id -u)" -eq 0 ] || droot_die "run as root: debootstrap, chroot and mount need it"
}

# Installs host packages that are missing.
droot_host_install() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  ((${#missing[@]} == 0)) && return 0
  droot_log "installing on this machine: ${missing[*]}"
  # Wait for another apt or dpkg run to finish rather than fail on its lock.
  local apt=(apt-get -o DPkg::Lock::Timeout=600)
  DEBIAN_FRONTEND=noninteractive "${apt[@]}" update -qq
  DEBIAN_FRONTEND=noninteractive "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# The Debian archive and security mirrors this machine's apt uses, from
# one-line (sources.list) or deb822 (*.sources) entries; deb.debian.org
# when none names the suite.
droot_mirrors() {
  local files=() f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && files+=("$f")
  done
  DEBIAN_MIRROR=""
  DEBIAN_SECURITY_MIRROR=""
  if ((${#files[@]})); then
    # Prints "suite uri" pairs for every deb entry.
    local pairs
    pairs=$(awk '
      function flush() {
        if (types ~ /(^| )deb( |$)/) { n = split(uris, u, " "); m = split(suites, s, " ");
          for (i = 1; i <= n; i++) for (j = 1; j <= m; j++) print s[j], u[i] }
        types = uris = suites = ""
      }
      FNR == 1 { flush() }
      FILENAME ~ /\.sources$/ {
        if ($0 ~ /^[ \t]*$/) { flush(); next }
        if (tolower($1) == "types:") { $1 = ""; types = $0 }
        if (tolower($1) == "uris:") { $1 = ""; uris = $0 }
        if (tolower($1) == "suites:") { $1 = ""; suites = $0 }
        next
      }
      $1 == "deb" {
        i = 2
        if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
        print $(i + 1), $i
      }
      END { flush() }' "${files[@]}" 2>/dev/null || true)
    DEBIAN_MIRROR=$(awk -v s="$DEBIAN_SUITE" '$1 == s { print $2; exit }' <<<"$pairs")
    DEBIAN_SECURITY_MIRROR=$(awk -v s="$DEBIAN_SUITE-security" '$1 == s { print $2; exit }' <<<"$pairs")
  fi
  DEBIAN_MIRROR=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
  DEBIAN_MIRROR=${DEBIAN_MIRROR%/}
  DEBIAN_SECURITY_MIRROR=${DEBIAN_SECURITY_MIRROR%/}
}

# The ARM targets, by Debian architecture: the GNU triple of the cross
# compilers, the qemu-user program (and its binfmt_misc entry) that runs
# their programs, and the machine readelf names.
droot_arm_triple() {
  case $1 in armhf) echo arm-linux-gnueabihf ;; arm64) echo aarch64-linux-gnu ;; *) return 1 ;; esac
}
droot_arm_qemu() {
  case $1 in armhf) echo qemu-arm ;; arm64) echo qemu-aarch64 ;; *) return 1 ;; esac
}
droot_arm_machine() {
  case $1 in armhf) echo ARM ;; arm64) echo AArch64 ;; *) return 1 ;; esac
}
droot_require_arm() {
  droot_arm_triple "$1" >/dev/null || droot_die "unknown ARM architecture '$1' (armhf or arm64)"
}

# Lets this machine run programs of the ARM architecture ARCH: qemu-user
# through binfmt_misc, so that chroot and the tests' child processes run
# them directly.
droot_enable_arm() {
  local qemu
  qemu=$(droot_arm_qemu "$1") || droot_die "no emulator for '$1'"
  droot_host_install qemu-user-static binfmt-support
  if [ ! -e /proc/sys/fs/binfmt_misc/register ]; then
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc ||
      droot_die "cannot mount binfmt_misc: ARM programs cannot run here"
  fi
  if [ ! -e "/proc/sys/fs/binfmt_misc/$qemu" ]; then
    update-binfmts --enable "$qemu" || droot_die "cannot register $qemu with binfmt_misc"
  fi
  grep -q '^enabled' "/proc/sys/fs/binfmt_misc/$qemu" 2>/dev/null ||
    droot_die "$qemu is registered but not enabled in binfmt_misc"
}

# Mounts what apt and maintainer scripts need inside ROOT; droot_unmount
# undoes it (callers arrange that on every exit path).
droot_mount() {
  local root=$1
  mkdir -p "$root/proc" "$root/dev"
  mount -t proc proc "$root/proc"
  mount --bind /dev "$root/dev"
  mount --bind /dev/pts "$root/dev/pts"  # apt logs through a pseudo-terminal
}

droot_unmount() {
  local root
  root=$(readlink -f "$1" 2>/dev/null) || return 0
  # Deepest mount points first.
  awk -v r="$root" '$2 == r || index($2, r "/") == 1 { print $2 }' /proc/mounts | sort -r |
    while read -r m; do umount -l "$m" 2>/dev/null || true; done
}

# Removes a directory tree that may still hold mounts from an interrupted run.
droot_remove() {
  [ -e "$1" ] || return 0
  droot_unmount "$1"
  rm -rf --one-file-system "$1"
}

# Runs a command inside ROOT as root with a clean environment.
droot_chroot() {
  local root=$1; shift
  env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 \
    chroot "$root" "$@"
}

# Installs packages (names or .deb paths inside the root) with apt inside ROOT,
# with proc and dev mounted only for as long as apt runs.
droot_apt_install() {
  local root=$1; shift
  droot_mount "$root"
  local status=0
  {
    droot_chroot "$root" apt-get update -qq &&
      droot_chroot "$root" apt-get install -y -qq --no-install-recommends "$@" &&
      droot_chroot "$root" apt-get clean
  } || status=$?
  droot_unmount "$root"
  return "$status"
}

# Makes a minimal Debian root of ARCH (amd64, armhf, ...) in DIR (which must
# not exist), with the host's mirrors, no documentation, and no services
# started by package scripts.
droot_debootstrap() {
  local arch=$1 dir=$2
  droot_host_install debootstrap
  droot_mirrors
  local host_arch
  host_arch=$(dpkg --print-architecture)
  droot_log "debootstrap $DEBIAN_SUITE $arch from $DEBIAN_MIRROR into $dir"
  local foreign=()
  [ "$arch" = "$host_arch" ] || foreign=(--foreign)
  # The download is the part that meets the network: one more try after a
  # failure, from scratch.
  local attempt
  for attempt in 1 2; do
    debootstrap --arch="$arch" "${foreign[@]}" --variant=minbase "$DEBIAN_SUITE" "$dir" "$DEBIAN_MIRROR" \
      >"$dir.log" 2>&1 && break
    tail -n 20 "$dir.log" >&2
    ((attempt == 1)) || droot_die "debootstrap failed (log: $dir.log)"
    droot_log "debootstrap failed; trying once more"
    droot_remove "$dir"
  done
  if ((${#foreign[@]})); then
    local status=0
    droot_chroot "$dir" /debootstrap/debootstrap --second-stage >>"$dir.log" 2>&1 || status=$?
    droot_unmount "$dir"
    ((status == 0)) || { tail -n 20 "$dir.log" >&2; droot_die "debootstrap (second stage) failed (log: $dir.log)"; }
  fi
  rm -f "$dir.log"

  {
    echo "deb $DEBIAN_MIRROR $DEBIAN_SUITE main"
    echo "deb $DEBIAN_MIRROR $DEBIAN_SUITE-updates main"
    if [ -n "$DEBIAN_SECURITY_MIRROR" ]; then
      echo "deb $DEBIAN_SECURITY_MIRROR $DEBIAN_SUITE-security main"
    fi
  } >"$dir/etc/apt/sources.list"
  # Documentation is of no use in these roots and slow to unpack under qemu.
  cat >"$dir/etc/dpkg/dpkg.cfg.d/huepilot-nodoc" <<'EOF'
path-exclude=/usr/share/doc/*
path-include=/usr/share/doc/*/copyright
path-exclude=/usr/share/man/*
path-exclude=/usr/share/locale/*
path-exclude=/usr/share/info/*
EOF
  echo force-unsafe-io >"$dir/etc/dpkg/dpkg.cfg.d/huepilot-unsafe-io"
  echo 'Acquire::Retries "3";' >"$dir/etc/apt/apt.conf.d/80huepilot-retries"
  printf '#!/bin/sh\nexit 101\n' >"$dir/usr/sbin/policy-rc.d"
  chmod 755 "$dir/usr/sbin/policy-rc.d"
}

# The alternatives system leaves absolute symbolic links (libblas.so.3 ->
# /etc/alternatives/... -> /usr/lib/...). A cross linker would follow them
# on the build machine, not in the root: make them relative.
droot_relative_links() {
  local root=$1 link target
  while IFS= read -r -d '' link; do
    target=$(readlink "$link")
    ln -snf "$(realpath -m -s --relative-to="$(dirname "$link")" "$root/$target")" "$link"
  done < <(find "$root/usr" "$root/etc/alternatives" -type l -lname '/*' -print0)
}

# Sets DROOT_PATH to a cached root of ARCH holding PACKAGES, making it first
# if needed (in this shell, not a subshell, so that an interrupted build is
# cleaned up on exit). Roots are keyed by architecture and package list
# (a hash of both in the name: a changed list makes a new root, an
# unchanged one is reused); other roots of the same NAME are removed once a
# new one is complete. A root with packages starts as a copy of the bare
# root of its architecture, ARCH-base (made first if needed), so that one
# debootstrap serves the build root and the install checks. Callers hold
# the cache lock (droot_lock).
droot_cached() {
  local name=$1 arch=$2; shift 2
  local base=""
  if (($#)); then
    droot_cached "$arch-base" "$arch"
    base=$DROOT_PATH
  fi
  local key
  # The bare root by its name, which holds its own key: the cache may move.
  key=$(printf '%s\n' "$DEBIAN_ROOT_FORMAT" "$arch" "${base##*/}" "$@" | sort | sha256sum | cut -c1-12)
  local final="$HUEPILOT_CACHE/$name-$key"
  DROOT_PATH=$final
  [ -d "$final" ] && return 0
  local tmp="$HUEPILOT_CACHE/$name-$key.tmp"
  droot_remove "$tmp"
  DROOT_TEMPORARY+=("$tmp")
  if [ -n "$base" ]; then
    droot_log "copying $base for $name"
    cp -a "$base" "$tmp"
    droot_log "installing into the $arch root: $*"
    droot_apt_install "$tmp" "$@" >"$tmp.log" 2>&1 ||
      { tail -n 20 "$tmp.log" >&2; droot_die "apt inside the $arch root failed (log: $tmp.log)"; }
    rm -f "$tmp.log"
  else
    droot_debootstrap "$arch" "$tmp"
  fi
  droot_relative_links "$tmp"
  mv "$tmp" "$final"
  local old
  for old in "$HUEPILOT_CACHE/$name"-*; do
    [ "$old" = "$final" ] || droot_remove "$old"
  done
}

# The -dev packages of the ARM build roots: the ones this machine gets
# from scripts/install-deps.sh, so that one list serves every target. Left
# out is what only runs on this machine (the benchmarks are not
# cross-built, and libFuzzer belongs to clang). Added: the root's C library
# for the cross linker, and dpkg-dev, whose dpkg-shlibdeps works out an ARM
# package's dependencies from the root's package database.
droot_dev_packages() {
  local installer=$1
  { printf '%s\n' libc6-dev dpkg-dev; grep -o '\b[a-z0-9][a-z0-9.+-]*-dev\b' "$installer"; } |
    grep -v -E 'benchmark|clang|llvm|fuzz' | sort -u
}

# Exports the compiler and linker flags Debian builds ARCH's packages with
# (its hardening: stack protector, fortified functions, read-only
# relocations bound at start-up), for a CMake configure of a new build
# directory. Without -g: the packages are stripped, and debugging
# information only makes the builds slower. The ARM test builds are made
# with them, and CI's plain build too, so that scripts/package.sh packages
# the programs the tests ran rather than building them again.
droot_package_flags() {
  local arch=$1
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CXXFLAGS_MAINT_STRIP=-g DEB_CFLAGS_MAINT_STRIP=-g
  CXXFLAGS="$(DEB_HOST_ARCH=$arch dpkg-buildflags --get CXXFLAGS) $(DEB_HOST_ARCH=$arch dpkg-buildflags --get CPPFLAGS)"
  LDFLAGS=$(DEB_HOST_ARCH=$arch dpkg-buildflags --get LDFLAGS)
  export CXXFLAGS LDFLAGS
}

# True when the build directory DIR was configured with the flags
# droot_package_flags gives ARCH (and, for ARM, against the root ROOT), so
# that its programs can go into the package as they are.
droot_build_has_package_flags() {
  local dir=$1 arch=$2 root=${3:-} cache=$1/CMakeCache.txt
  [ -f "$cache" ] || return 1
  (droot_package_flags "$arch"
    # The cross toolchain file adds its own flags after the environment's.
    awk -v cxx="$CXXFLAGS" -v ld="$LDFLAGS" -v root="$root" '
      { i = index($0, "="); key = substr($0, 1, i - 1); value[key] = substr($0, i + 1) }
      END {
        c = value["CMAKE_CXX_FLAGS:STRING"]; sub(/ -Wno-psabi$/, "", c)
        exit !(value["CMAKE_BUILD_TYPE:STRING"] == "Release" && c == cxx &&
          value["CMAKE_EXE_LINKER_FLAGS:STRING"] == ld &&
          (root == "" || value["HUEPILOT_DEBIAN_ROOT:PATH"] == root))
      }' "$cache")
}

# Serialises work on the cache between concurrent runs (fd 9, held until exit).
droot_lock() {
  mkdir -p "$HUEPILOT_CACHE"
  exec 9>"$HUEPILOT_CACHE/lock"
  flock 9
}
