#!/usr/bin/env bash
# Installs the Debian 12 packages the build and tests need, and nothing more.
# Does nothing when they are all present. Needs root (or sudo) to install.
# --fuzz adds clang and its libFuzzer runtime, for scripts/fuzz.sh;
# --cache-model adds valgrind, for scripts/cache-model.sh.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  libopencv-core-dev libopencv-imgproc-dev libopencv-videoio-dev libopencv-imgcodecs-dev
  libjpeg62-turbo-dev libgtest-dev libbenchmark-dev
  # huepilot-tune --calibrate: the chessboard's corners and the camera's
  # calibration (findChessboardCorners, cornerSubPix, calibrateCamera).
  libopencv-calib3d-dev
  # The tuning page's server: Boost.Beast and Boost.Asio (header-only).
  libboost-dev
  # The HTTP client and JSON reader of the server's tests.
  libcpp-httplib-dev nlohmann-json3-dev
  # The service manager's notifications (sd_notify).
  libsystemd-dev
  # GStreamer pipelines read through their appsink; the rewind's PNG.
  libgstreamer-plugins-base1.0-dev libpng-dev
  # The MQTT link (--mqtt), and the broker its tests start (no -dev package,
  # so the armhf build root leaves it out; under qemu the tests use this
  # machine's broker, and skip when there is none).
  libmosquitto-dev mosquitto
  # The GStreamer sources' tests: videotestsrc, rawvideoparse, videoconvert.
  gstreamer1.0-plugins-base
  # The tuning page's tests drive a real headless browser.
  chromium chromium-driver
  # systemd-analyze rates and verifies the service unit (no running systemd
  # needed); strace shows that kept files reach the disk before their rename.
  systemd strace
)
if [ "${1:-}" = "--fuzz" ]; then
  packages+=(clang-14 libclang-rt-14-dev)
fi
if [ "${1:-}" = "--cache-model" ]; then
  packages+=(valgrind)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "install-deps: run as root to install ${missing[*]}" >&2; exit 1; }
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
# Wait for another apt or dpkg run to finish rather than fail on its lock.
apt=("${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600)
"${apt[@]}" update -qq
"${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "install-deps: done"
