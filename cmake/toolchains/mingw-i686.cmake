# Windows on i686 with MinGW-w64 (Debian's g++-mingw-w64-i686-posix), run
# under Wine.
#   cmake -S . -B build/mingw-i686 --toolchain cmake/toolchains/mingw-i686.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

# The posix thread model: GoogleTest builds only with it.
set(_seqbench_triplet i686-w64-mingw32)
set(CMAKE_C_COMPILER ${_seqbench_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_seqbench_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${_seqbench_triplet}-windres)

# SSE2 arithmetic instead of the x87 unit, as for linux-i386: x87 keeps
# doubles in 80-bit registers, and the excess precision can change a rounded
# figure of the report.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")

# Static C++ runtime and winpthread: the .exe needs no DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Headers, libraries and packages of the target only; programs of the host.
set(CMAKE_FIND_ROOT_PATH /usr/${_seqbench_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# GoogleTest is built from Debian's sources with this compiler.
set(SEQBENCH_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH
    "GoogleTest sources to build with the cross compiler")

# Programs and tests run through Wine's 32-bit half under qemu-user, in the
# prefix of scripts/cross/wine-prefix.sh 32: 75-90 s for each start.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../../scripts/cross/wine-run.sh;32")
# So the tests start it as few times as they can: the test binary as one test,
# and one end-to-end run.
set(SEQBENCH_SLOW_EMULATOR ON CACHE BOOL "Each start of a test program costs a minute or more")
