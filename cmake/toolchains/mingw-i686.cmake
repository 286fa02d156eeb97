# Windows on i686 with MinGW-w64 (Debian's g++-mingw-w64-i686-posix), run
# under Wine's 32-bit half: natively where the kernel runs 32-bit programs
# (SEQBENCH_X86_32=native, as scripts/cross/x86-32.sh --wine finds), else
# under qemu-user.
#   cmake -S . -B build/mingw-i686 --toolchain cmake/toolchains/mingw-i686.cmake [-DSEQBENCH_X86_32=native]
set(CMAKE_SYSTEM_PROCESSOR i686)
set(_seqbench_triplet i686-w64-mingw32)
set(_seqbench_wine_bits 32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

# SSE2 arithmetic instead of the x87 unit, as for linux-i386: x87 keeps
# doubles in 80-bit registers, and the excess precision can change a rounded
# figure of the report.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")

set(SEQBENCH_X86_32 qemu CACHE STRING "How 32-bit x86 programs run here: native or qemu")
# Under qemu-user each start costs 75-90 s, so the tests start it as few
# times as they can: the test binary as one test, and a few end-to-end
# tests. Natively a start costs a second, and every test runs.
if(NOT SEQBENCH_X86_32 STREQUAL "native")
  set(SEQBENCH_SLOW_EMULATOR ON CACHE BOOL "Each start of a test program costs a minute or more")
endif()
