# 32-bit x86 Linux with Debian's cross compiler (g++-i686-linux-gnu), tests
# under qemu-i386, or natively where the kernel runs 32-bit programs
# (SEQBENCH_X86_32=native, as scripts/cross/x86-32.sh finds).
#   cmake -S . -B build/i386 --toolchain cmake/toolchains/linux-i386.cmake [-DSEQBENCH_X86_32=native]
set(CMAKE_SYSTEM_PROCESSOR i686)
set(_seqbench_triplet i686-linux-gnu)
set(_seqbench_qemu i386)
set(SEQBENCH_X86_32 qemu CACHE STRING "How 32-bit x86 programs run here: native or qemu")
if(SEQBENCH_X86_32 STREQUAL "native")
  set(_seqbench_native ON)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/linux-common.cmake)

# SSE2 arithmetic instead of the x87 unit: x87 keeps doubles in 80-bit
# registers, and the excess precision can change a rounded figure of the
# report. Every x86 processor of the last twenty years has SSE2.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
