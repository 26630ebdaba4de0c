# The body both ARM toolchain files share: a cross build with Debian's
# crossbuild-essential-<arch> compilers against a Debian root of that
# architecture holding the project's -dev packages (scripts/test-arm.sh
# makes one). The including file sets:
#   CMAKE_SYSTEM_PROCESSOR   the processor (armv7l, aarch64)
#   HUEPILOT_CROSS_ARCH      Debian's architecture name (armhf, arm64)
#   HUEPILOT_CROSS_TRIPLE    the GNU triple of the compilers and the multiarch folder
#   HUEPILOT_CROSS_QEMU      qemu-user programs that run the architecture's programs
#
# With qemu-user installed, the built programs and tests also run on the
# build machine: ctest and the test discovery go through qemu.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_LIBRARY_ARCHITECTURE ${HUEPILOT_CROSS_TRIPLE})

set(CMAKE_C_COMPILER ${HUEPILOT_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${HUEPILOT_CROSS_TRIPLE}-g++)

# The root is passed on to try_compile projects, which re-read this file.
if(NOT HUEPILOT_DEBIAN_ROOT AND DEFINED ENV{HUEPILOT_DEBIAN_ROOT})
  set(HUEPILOT_DEBIAN_ROOT "$ENV{HUEPILOT_DEBIAN_ROOT}")
endif()
if(NOT HUEPILOT_DEBIAN_ROOT)
  message(FATAL_ERROR "Set HUEPILOT_DEBIAN_ROOT to a Debian ${HUEPILOT_CROSS_ARCH} root with the project's -dev packages")
endif()
set(HUEPILOT_DEBIAN_ROOT "${HUEPILOT_DEBIAN_ROOT}" CACHE PATH
  "Debian ${HUEPILOT_CROSS_ARCH} root with the project's -dev packages")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HUEPILOT_DEBIAN_ROOT)

set(CMAKE_SYSROOT "${HUEPILOT_DEBIAN_ROOT}")
set(CMAKE_FIND_ROOT_PATH "${HUEPILOT_DEBIAN_ROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config (GStreamer's modules) reads the root's own .pc files.
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${HUEPILOT_DEBIAN_ROOT}")
set(ENV{PKG_CONFIG_LIBDIR}
    "${HUEPILOT_DEBIAN_ROOT}/usr/lib/${HUEPILOT_CROSS_TRIPLE}/pkgconfig:${HUEPILOT_DEBIAN_ROOT}/usr/share/pkgconfig")

# GCC notes on ARM that the parameter passing of some types changed in
# GCC 7 (armhf) and GCC 9 (aarch64); everything here is built by one
# compiler, so they say nothing.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")
set(CMAKE_C_FLAGS_INIT "-Wno-psabi")

# Programs run on the build machine (test discovery, ctest) through qemu,
# with the root as the place of the dynamic loader and the libraries.
find_program(HUEPILOT_QEMU NAMES ${HUEPILOT_CROSS_QEMU})
if(HUEPILOT_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${HUEPILOT_QEMU};-L;${HUEPILOT_DEBIAN_ROOT}")
endif()
