# What the Linux cross toolchains share: Debian's cross compiler for a GNU
# triplet (g++-TRIPLET), the target's headers and libraries under
# /usr/TRIPLET, and qemu-user to run what it builds. The including file sets
# _seqbench_triplet and _seqbench_qemu (qemu-user's name of the machine)
# first.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${_seqbench_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${_seqbench_triplet}-g++)

include(${CMAKE_CURRENT_LIST_DIR}/target-tree.cmake)

# qemu-user takes the target's loader and libraries from the cross
# compiler's tree (-L): without it a program stops with "Could not open
# '/lib/ld-linux-...'". LD_LIBRARY_PATH keeps that loader to the tree's
# libraries: where the target's own Debian packages are installed too (for
# dpkg-shlibdeps: scripts/cross/install.sh release), the host's
# /etc/ld.so.cache names their libc, of another build than the loader, and
# the program hangs before main.
# A target the kernel runs itself (_seqbench_native, set by the including
# file) needs no emulator: its programs start as they are, with the
# target's runtime packages installed (libc6:ARCH, libstdc++6:ARCH).
if(NOT _seqbench_native)
  find_program(SEQBENCH_QEMU_${_seqbench_qemu} NAMES qemu-${_seqbench_qemu}-static qemu-${_seqbench_qemu}
               REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      "${SEQBENCH_QEMU_${_seqbench_qemu}};-L;/usr/${_seqbench_triplet};-E;LD_LIBRARY_PATH=/usr/${_seqbench_triplet}/lib")
endif()
