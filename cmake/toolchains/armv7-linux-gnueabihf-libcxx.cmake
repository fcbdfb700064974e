# 32-bit ARM (armhf) with LLVM libc++, the device's C++ library, so that the records the host
# shares keep the device's sizes and offsets. Programs run under qemu-arm on an x86_64 host.
#
# Needs scripts/install-armv7-deps.sh: clang, lld, the armhf cross C library, Debian's armhf
# Android libraries, and libc++ plus 7z.so for armhf unpacked into ZELK_ARMV7_PREFIX.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(ZELK_ARMV7_TRIPLE arm-linux-gnueabihf)
if(NOT ZELK_ARMV7_PREFIX)
  if(DEFINED ENV{ZELK_ARMV7_PREFIX})
    set(ZELK_ARMV7_PREFIX "$ENV{ZELK_ARMV7_PREFIX}")
  else()
    set(ZELK_ARMV7_PREFIX /opt/zelk-armv7)
  endif()
endif()
set(ZELK_ARMV7_PREFIX "${ZELK_ARMV7_PREFIX}" CACHE PATH "Where the armhf libc++ is unpacked")
# try_compile projects get the toolchain file but not the cache: hand the prefix on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZELK_ARMV7_PREFIX)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${ZELK_ARMV7_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${ZELK_ARMV7_TRIPLE})
# Debian's multiarch layout: find_library looks in /usr/lib/arm-linux-gnueabihf (and its
# android/ subfolder) and never in the host's x86_64 folders.
set(CMAKE_LIBRARY_ARCHITECTURE ${ZELK_ARMV7_TRIPLE})
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu/android)

set(_zelk_libcxx_lib "${ZELK_ARMV7_PREFIX}/usr/lib/llvm-14/lib")
# The headers clang picks for -stdlib=libc++ are the amd64 libc++-14-dev's, the same files as
# the armhf package's (nothing in them depends on the architecture).
set(CMAKE_CXX_FLAGS_INIT "-stdlib=libc++")
# lld links ARM on an x86_64 host; the rpath makes the programs find the unpacked libc++.
set(_zelk_link_flags "-fuse-ld=lld -L${_zelk_libcxx_lib} -Wl,-rpath,${_zelk_libcxx_lib}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_zelk_link_flags}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_zelk_link_flags}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_zelk_link_flags}")

# No -L: qemu then loads the armhf libraries installed through multiarch, the ones the
# programs were linked against (with -L /usr/arm-linux-gnueabihf threaded programs crash).
# The armhf libbacktrace, which libutils loads, needs the armhf 7z.so; LD_LIBRARY_PATH comes
# before its RUNPATH, which names the host's x86_64 copy.
find_program(ZELK_QEMU_ARM qemu-arm REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR
    "${ZELK_QEMU_ARM};-E;LD_LIBRARY_PATH=${ZELK_ARMV7_PREFIX}/usr/lib/p7zip")
