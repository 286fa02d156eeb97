# 32-bit ARM Linux with hard float (armhf) with Debian's cross compiler
# (g++-arm-linux-gnueabihf), whose defaults are Debian's armhf baseline:
# ARMv7-A, Thumb-2, VFPv3-D16. Tests under qemu-arm.
#   cmake -S . -B build/armhf --toolchain cmake/toolchains/linux-armhf.cmake
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(_seqbench_triplet arm-linux-gnueabihf)
set(_seqbench_qemu arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-common.cmake)
