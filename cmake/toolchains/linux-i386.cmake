# 32-bit x86 Linux with the host's g++ and -m32 (Debian's g++-multilib).
# The kernel here runs no 32-bit program, so tests run under qemu-user.
#   cmake -S . -B build/i386 --toolchain cmake/toolchains/linux-i386.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)

# SSE2 arithmetic instead of the x87 unit: x87 keeps doubles in 80-bit
# registers, and the excess precision can change a rounded figure of the
# report. Every x86 processor of the last twenty years has SSE2.
set(_seqbench_i386_flags "-m32 -msse2 -mfpmath=sse")
set(CMAKE_C_FLAGS_INIT "${_seqbench_i386_flags}")
set(CMAKE_CXX_FLAGS_INIT "${_seqbench_i386_flags}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")

# Libraries and packages of the 32-bit architecture only: the host's 64-bit
# ones (libgtest-dev ships no others) would be found and fail to link.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_IGNORE_PREFIX_PATH "")
list(APPEND CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu/cmake)
set(FIND_LIBRARY_USE_LIB32_PATHS TRUE)

# GoogleTest is built from Debian's sources with this compiler.
set(SEQBENCH_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH
    "GoogleTest sources to build with the cross compiler")

find_program(SEQBENCH_QEMU_I386 qemu-i386-static qemu-i386 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${SEQBENCH_QEMU_I386}")
