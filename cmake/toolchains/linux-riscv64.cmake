# 64-bit RISC-V Linux with Debian's cross compiler (g++-riscv64-linux-gnu),
# tests under qemu-riscv64.
#   cmake -S . -B build/riscv64 --toolchain cmake/toolchains/linux-riscv64.cmake
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(_seqbench_triplet riscv64-linux-gnu)
set(_seqbench_qemu riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-common.cmake)
