#!/usr/bin/env bash
# Builds and tests the cross builds, each from its toolchain file, timing
# every step. Usage: ci.sh TARGET...   with TARGET one of
#   i386          32-bit x86 Linux, tests under qemu-i386
#   arm64         64-bit ARM Linux, tests under qemu-aarch64
#   armhf         32-bit ARM Linux (ARMv7, hard float), tests under qemu-arm
#   riscv64       64-bit RISC-V Linux, tests under qemu-riscv64
#   mingw-x86_64  64-bit Windows, all tests under 64-bit Wine
#   mingw-i686    32-bit Windows under Wine's 32-bit half and qemu-user: the
#                 test binary as one test and one whole run (about 2.5 min)
#   release       every release file (scripts/release) made and checked,
#                 the program of each Debian package and the .exe of the
#                 x86-64 ZIP file run once, each static program run whole in
#                 an empty root and a busybox root (as root) and from its
#                 RPM package (tests/release_test.sh); then the release
#                 files made twice more, from two clones of HEAD, and
#                 compared (tests/reproducible_test.sh)
# The 32-bit Linux programs are checked for the 64-bit file calls too.
# Build trees go to $SEQBENCH_CROSS_BUILD (default: build/ of the source tree).
# Run as root on Debian, it installs what each target needs; run by another
# user, it stops at what needs root (a missing package, qemu's binfmt
# registration) with the command that does it.
set -euo pipefail
# The path as called, links kept: the source tree is the one above scripts/.
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
build_root=${SEQBENCH_CROSS_BUILD:-$src/build}

step() {
    local name=$1 start=$SECONDS
    shift
    echo "+ $*" >&2
    "$@"
    echo "cross: $name: $((SECONDS - start)) s" >&2
}

configure_and_build() {
    local target=$1 dir=$build_root/cross-$1
    step "$target configure" cmake -S "$src" -B "$dir" --toolchain "$src/cmake/toolchains/$2.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON -DSEQBENCH_WERROR=ON
    step "$target build" cmake --build "$dir" -j2
}

run_ctest() {
    step "$1 ctest" ctest --test-dir "$build_root/cross-$1" --output-on-failure
}

# Whether this script registered qemu-i386, and so is to remove it again; a
# registration made before it ran (by root, for a user who is not) stays.
registered=no

cleanup() {
    # Whatever a failed step left behind: Wine servers, qemu's registration.
    "$here/wineserver.sh" stop 64 2>/dev/null || true
    "$here/wineserver.sh" stop 32 2>/dev/null || true
    if [[ $registered == yes ]]; then "$here/binfmt-i386.sh" remove || true; fi
}

binfmt_ready() {
    [[ -e /proc/sys/fs/binfmt_misc/qemu-i386 ]] && grep -qx enabled /proc/sys/fs/binfmt_misc/qemu-i386
}
trap cleanup EXIT

(($# > 0)) ||
    { echo "usage: ci.sh i386|arm64|armhf|riscv64|mingw-x86_64|mingw-i686|release..." >&2; exit 2; }
for target in "$@"; do
    case "$target" in
        i386 | arm64 | armhf | riscv64)
            step "$target install" "$here/install.sh" "$target"
            configure_and_build "$target" "linux-$target"
            if [[ $target == i386 || $target == armhf ]]; then
                step "$target file calls" "$here/check-lfs-symbols.sh" "$build_root/cross-$target/seqbench"
            fi
            run_ctest "$target"
            ;;
        mingw-x86_64)
            step "mingw-x86_64 install" "$here/install.sh" mingw wine64
            configure_and_build mingw-x86_64 mingw-x86_64
            step "wine prefix 64" "$here/wine-prefix.sh" 64
            step "wineserver start 64" "$here/wineserver.sh" start 64
            run_ctest mingw-x86_64
            step "wineserver stop 64" "$here/wineserver.sh" stop 64
            ;;
        release)
            step "release install" "$here/install.sh" i386 arm64 armhf riscv64 mingw wine64 release
            step "wine prefix 64" "$here/wine-prefix.sh" 64
            step "wineserver start 64" "$here/wineserver.sh" start 64
            # Every release file, checked, its x86-64 .exe run under this server.
            SEQBENCH_RELEASE_BUILD=$build_root/dist \
                step "release files" "$src/tests/release_test.sh"
            step "wineserver stop 64" "$here/wineserver.sh" stop 64
            step "reproducible release files" "$src/tests/reproducible_test.sh" "$build_root/reproducible"
            ;;
        mingw-i686)
            step "mingw-i686 install" "$here/install.sh" mingw wine32
            configure_and_build mingw-i686 mingw-i686
            if ! binfmt_ready; then
                step "binfmt register" "$here/binfmt-i386.sh" register
                registered=yes
            fi
            step "wine prefix 32" "$here/wine-prefix.sh" 32
            step "wineserver start 32" "$here/wineserver.sh" start 32
            run_ctest mingw-i686
            step "wineserver stop 32" "$here/wineserver.sh" stop 32
            if [[ $registered == yes ]]; then
                step "binfmt remove" "$here/binfmt-i386.sh" remove
                registered=no
            fi
            ;;
        *) echo "ci.sh: unknown target '$target'" >&2; exit 2 ;;
    esac
done
