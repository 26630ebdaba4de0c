# Cross build for the ARMv7 boards (Debian 12 armhf) with Debian's
# crossbuild-essential-armhf compilers, against a Debian armhf root that
# holds the project's -dev packages (scripts/test-armhf.sh makes one).
#
#   cmake -S . -B build/armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake \
#         -DHUEPILOT_ARMHF_ROOT=/path/to/root
#
# With qemu-user installed, the built programs and tests also run on the
# build machine: ctest and the test discovery go through qemu-arm-static.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

# The root is passed on to try_compile projects, which re-read this file.
if(NOT HUEPILOT_ARMHF_ROOT AND DEFINED ENV{HUEPILOT_ARMHF_ROOT})
  set(HUEPILOT_ARMHF_ROOT "$ENV{HUEPILOT_ARMHF_ROOT}")
endif()
if(NOT HUEPILOT_ARMHF_ROOT)
  message(FATAL_ERROR "Set HUEPILOT_ARMHF_ROOT to a Debian armhf root with the project's -dev packages")
endif()
set(HUEPILOT_ARMHF_ROOT "${HUEPILOT_ARMHF_ROOT}" CACHE PATH "Debian armhf root with the project's -dev packages")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HUEPILOT_ARMHF_ROOT)

set(CMAKE_SYSROOT "${HUEPILOT_ARMHF_ROOT}")
set(CMAKE_FIND_ROOT_PATH "${HUEPILOT_ARMHF_ROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config (GStreamer's modules) reads the root's own .pc files.
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${HUEPILOT_ARMHF_ROOT}")
set(ENV{PKG_CONFIG_LIBDIR}
    "${HUEPILOT_ARMHF_ROOT}/usr/lib/arm-linux-gnueabihf/pkgconfig:${HUEPILOT_ARMHF_ROOT}/usr/share/pkgconfig")

# GCC notes on ARM that the parameter passing of some types changed in
# GCC 7; everything here is built by one compiler, so they say nothing.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")
set(CMAKE_C_FLAGS_INIT "-Wno-psabi")

# Programs run on the build machine (test discovery, ctest) through qemu,
# with the root as the place of the dynamic loader and the libraries.
find_program(HUEPILOT_QEMU_ARM NAMES qemu-arm-static qemu-arm)
if(HUEPILOT_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${HUEPILOT_QEMU_ARM};-L;${HUEPILOT_ARMHF_ROOT}")
endif()
