# 64-bit ARM Linux (arm64, AArch64) with Debian's cross compiler
# (g++-aarch64-linux-gnu), tests under qemu-aarch64.
#   cmake -S . -B build/arm64 --toolchain cmake/toolchains/linux-arm64.cmake
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(_seqbench_triplet aarch64-linux-gnu)
set(_seqbench_qemu aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-common.cmake)
