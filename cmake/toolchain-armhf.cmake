# Cross build for the ARMv7 boards (Debian 12 armhf):
#
#   cmake -S . -B build/armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake \
#         -DHUEPILOT_DEBIAN_ROOT=/path/to/armhf/root
#
# The root holds the project's -dev packages; scripts/test-arm.sh armhf
# makes one. What the cross build does is in toolchain-debian-cross.cmake.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(HUEPILOT_CROSS_ARCH armhf)
set(HUEPILOT_CROSS_TRIPLE arm-linux-gnueabihf)
set(HUEPILOT_CROSS_QEMU qemu-arm-static qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-debian-cross.cmake)
