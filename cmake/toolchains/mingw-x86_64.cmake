# Windows on x86-64 with MinGW-w64 (Debian's g++-mingw-w64-x86-64-posix), run
# under 64-bit Wine.
#   cmake -S . -B build/mingw-x86_64 --toolchain cmake/toolchains/mingw-x86_64.cmake
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_seqbench_triplet x86_64-w64-mingw32)
set(_seqbench_wine_bits 64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
