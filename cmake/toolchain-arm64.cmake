# Cross build for the 64-bit ARM boards (Debian 12 arm64):
#
#   cmake -S . -B build/arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-arm64.cmake \
#         -DHUEPILOT_DEBIAN_ROOT=/path/to/arm64/root
#
# The root holds the project's -dev packages; scripts/test-arm.sh arm64
# makes one. What the cross build does is in toolchain-debian-cross.cmake.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(HUEPILOT_CROSS_ARCH arm64)
set(HUEPILOT_CROSS_TRIPLE aarch64-linux-gnu)
set(HUEPILOT_CROSS_QEMU qemu-aarch64-static qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-debian-cross.cmake)
