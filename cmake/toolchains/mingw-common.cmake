# What both MinGW-w64 toolchains share. The including file sets
# _seqbench_triplet and _seqbench_wine_bits first.
set(CMAKE_SYSTEM_NAME Windows)

# The posix thread model: GoogleTest builds only with it.
set(CMAKE_C_COMPILER ${_seqbench_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_seqbench_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${_seqbench_triplet}-windres)

# Static C++ runtime and winpthread: the .exe needs no DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

include(${CMAKE_CURRENT_LIST_DIR}/target-tree.cmake)

# Programs and tests run through Wine, in the prefix of
# scripts/cross/wine-prefix.sh 64 or 32.
set(CMAKE_CROSSCOMPILING_EMULATOR
    "${CMAKE_CURRENT_LIST_DIR}/../../scripts/cross/wine-run.sh;${_seqbench_wine_bits}")
