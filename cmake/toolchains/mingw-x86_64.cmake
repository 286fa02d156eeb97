# Windows on x86-64 with MinGW-w64 (Debian's g++-mingw-w64-x86-64-posix), run
# under Wine.
#   cmake -S . -B build/mingw-x86_64 --toolchain cmake/toolchains/mingw-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The posix thread model: GoogleTest builds only with it.
set(_seqbench_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_seqbench_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_seqbench_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${_seqbench_triplet}-windres)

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

# Programs and tests run through 64-bit Wine, in the prefix of
# scripts/cross/wine-prefix.sh 64.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../../scripts/cross/wine-run.sh;64")
