#!/usr/bin/env bash
# Builds and tests the cross builds, each from its toolchain file, timing
# every step. Usage: ci.sh TARGET...   with TARGET one of
#   i386          32-bit x86 Linux, tests natively where the kernel runs
#                 32-bit programs (scripts/cross/x86-32.sh), else under
#                 qemu-i386
#   arm64         64-bit ARM Linux, tests under qemu-aarch64
#   armhf         32-bit ARM Linux (ARMv7, hard float), tests under qemu-arm
#   riscv64       64-bit RISC-V Linux, tests under qemu-riscv64
#   mingw-x86_64  64-bit Windows, all tests under 64-bit Wine
#   mingw-i686    32-bit Windows under Wine's 32-bit half: natively, every
#                 test, where the kernel runs 32-bit programs; else under
#                 qemu-user, the test binary as one test and a few whole runs
#   release       every release file (scripts/release) made and checked,
#                 the program of each Debian package and the .exe of the
#                 x86-64 ZIP file run once, each static program run whole in
#                 an empty root and a busybox root (as root) and from its
#                 RPM package (tests/release_test.sh); then the release
#                 files made twice more, from two clones of HEAD, and
#                 compared (tests/reproducible_test.sh)
# The 32-bit Linux programs are checked for the 64-bit file calls too.
# Given one target, it runs it here. Given several, it installs what they
# all need and makes their 64-bit Wine prefixes first (what --prepare does
# alone), then runs them side by side (scripts/side-by-side.sh), each with
# a log of its own, and prints the log of each one that failed.
# SEQBENCH_FORCE_QEMU=1 runs the 32-bit x86 legs under qemu-user even where
# the kernel would run them.
# Build trees go to $SEQBENCH_CROSS_BUILD (default: build/ of the source tree).
# Run as root on Debian, it installs what each target needs; run by another
# user, it stops at what needs root (a missing package, qemu's binfmt
# registration) with the command that does it.
set -euo pipefail
# The path as called, links kept: the source tree is the one above scripts/.
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
build_root=${SEQBENCH_CROSS_BUILD:-$src/build}
jobs=$(nproc 2>/dev/null || echo 2)

step() {
    local name=$1 start=$SECONDS
    shift
    echo "+ $*" >&2
    "$@"
    echo "cross: $name: $((SECONDS - start)) s" >&2
}

# The Debian package groups of scripts/cross/install.sh that a target needs.
groups_of() {
    case "$1" in
        i386 | arm64 | armhf | riscv64) echo "$1" ;;
        mingw-x86_64) echo mingw wine64 ;;
        mingw-i686) echo mingw wine32 ;;
        release) echo i386 arm64 armhf riscv64 mingw wine64 release ;;
        *) echo "ci.sh: unknown target '$1'" >&2; exit 2 ;;
    esac
}

# What legs that run side by side need made before any starts: the Debian
# packages of all of them (installs side by side would only wait for each
# other's package lock), and the 64-bit Wine prefixes. A 64-bit prefix made
# while the mingw-i686 leg has qemu-i386 registered would have its 32-bit
# half made too, under qemu, for minutes; made first, it takes seconds.
prepare() {
    local target all_groups
    mapfile -t all_groups < <(for target in "$@"; do groups_of "$target" | tr ' ' '\n'; done |
                                  awk '!seen[$0]++')
    step install "$here/install.sh" "${all_groups[@]}"
    for target in "$@"; do
        case "$target" in
            mingw-x86_64) step "wine prefix 64" "$here/wine-prefix.sh" 64 ;;
            release) SEQBENCH_WINE_DIR=$(release_wine_dir) step "wine prefix 64 (release)" "$here/wine-prefix.sh" 64 ;;
        esac
    done
}

# The release leg's Wine directory: one of its own, as the mingw-x86_64 leg
# may start and stop the server of the default one meanwhile.
release_wine_dir() {
    echo "${SEQBENCH_WINE_DIR:-/tmp/seqbench-wine-$(id -u)}/release"
}

prepare_only=no
if [[ ${1:-} == --prepare ]]; then
    prepare_only=yes
    shift
fi
(($# > 0)) ||
    { echo "usage: ci.sh [--prepare] i386|arm64|armhf|riscv64|mingw-x86_64|mingw-i686|release..." >&2; exit 2; }
for target in "$@"; do groups_of "$target" >/dev/null; done

if [[ $prepare_only == yes ]]; then
    prepare "$@"
    exit
fi
if (($# > 1)); then
    prepare "$@"
    # shellcheck source=SCRIPTDIR/../side-by-side.sh
    source "$here/../side-by-side.sh"
    side_by_side_command=("$here/ci.sh")
    side_by_side "$build_root/logs" "$@"
    exit
fi

target=$1
configure_and_build() {
    local dir=$build_root/cross-$target toolchain=$1
    shift
    step "$target configure" cmake -S "$src" -B "$dir" --toolchain "$src/cmake/toolchains/$toolchain.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON -DSEQBENCH_WERROR=ON "$@"
    step "$target build" cmake --build "$dir" -j"$jobs"
}

# Tests side by side, as many as there are processors: those that share
# something hold a lock of ctest's (RESOURCE_LOCK, tests/CMakeLists.txt).
run_ctest() {
    step "$target ctest" ctest --test-dir "$build_root/cross-$target" --output-on-failure -j"${1:-$jobs}"
}

# qemu-i386's registration is the machine's, and another test line may be
# using it. Each mingw-i686 leg under qemu holds a shared lock on it
# (seqbench-binfmt.lock) for its whole length, in a process of its own that
# ends with this script (so that no Wine server or other child started
# here keeps it), and makes the registration, where there is none, under a
# second lock (seqbench-binfmt-register.lock). At the end, under that
# second lock, a leg that can then take the first one alone is the last
# user, and removes the registration if one of the legs made it (the mark
# seqbench-binfmt-ours); one made before (by root, for a user who is not)
# stays.
binfmt_dir=/run
[[ -w $binfmt_dir ]] || binfmt_dir=${TMPDIR:-/tmp}
binfmt_users=$binfmt_dir/seqbench-binfmt.lock
binfmt_register=$binfmt_dir/seqbench-binfmt-register.lock
binfmt_ours=$binfmt_dir/seqbench-binfmt-ours
binfmt_holder=""

hold_binfmt() {
    local fifo said
    fifo=$(mktemp -u)
    mkfifo "$fifo"
    # The holder says "held" once it has the lock, and keeps it while this
    # script lives (-o: the command it runs does not get the lock's file).
    # shellcheck disable=SC2016  # the inner shell's own arguments
    flock -s -o "$binfmt_users" sh -c 'echo held >"$1"; exec tail --pid="$2" -f /dev/null' \
        sh "$fifo" "$$" </dev/null >/dev/null 2>&1 &
    binfmt_holder=$!
    read -r said <"$fifo"
    rm -f -- "$fifo"
    [[ $said == held ]] || { echo "ci.sh: no lock on qemu-i386's registration" >&2; exit 1; }
    flock -x "$binfmt_register" "$here/binfmt-i386.sh" ensure "$binfmt_ours"
}

let_go_of_binfmt() {
    [[ -n $binfmt_holder ]] || return 0
    kill "$binfmt_holder" 2>/dev/null || true
    wait "$binfmt_holder" 2>/dev/null || true
    binfmt_holder=""
    # shellcheck disable=SC2016  # the inner shell's own arguments
    flock -x "$binfmt_register" sh -c \
        'if flock -n -x "$1" true && [ -e "$2" ]; then "$3" remove; rm -f -- "$2"; fi' \
        sh "$binfmt_users" "$binfmt_ours" "$here/binfmt-i386.sh" || true
}

wine_bits=""

cleanup() {
    # Whatever a failed step left behind: Wine servers, qemu's registration.
    if [[ -n $wine_bits ]]; then "$here/wineserver.sh" stop "$wine_bits" 2>/dev/null || true; fi
    let_go_of_binfmt
}
trap cleanup EXIT

binfmt_ready() {
    [[ -e /proc/sys/fs/binfmt_misc/qemu-i386 ]] && grep -qx enabled /proc/sys/fs/binfmt_misc/qemu-i386
}

read -ra target_groups <<<"$(groups_of "$target")"
step "$target install" "$here/install.sh" "${target_groups[@]}"
case "$target" in
    i386)
        mode=$("$here/x86-32.sh")
        echo "cross: i386: tests run $mode" >&2
        configure_and_build linux-i386 -DSEQBENCH_X86_32="$mode"
        step "i386 file calls" "$here/check-lfs-symbols.sh" "$build_root/cross-i386/seqbench"
        run_ctest
        ;;
    arm64 | armhf | riscv64)
        configure_and_build "linux-$target"
        if [[ $target == armhf ]]; then
            step "armhf file calls" "$here/check-lfs-symbols.sh" "$build_root/cross-armhf/seqbench"
        fi
        run_ctest
        ;;
    mingw-x86_64)
        wine_bits=64
        configure_and_build mingw-x86_64
        step "wine prefix 64" "$here/wine-prefix.sh" 64
        step "wineserver start 64" "$here/wineserver.sh" start 64
        run_ctest
        step "wineserver stop 64" "$here/wineserver.sh" stop 64
        ;;
    release)
        wine_bits=64
        SEQBENCH_WINE_DIR=$(release_wine_dir)
        export SEQBENCH_WINE_DIR
        step "wine prefix 64" "$here/wine-prefix.sh" 64
        step "wineserver start 64" "$here/wineserver.sh" start 64
        # Every release file, checked, its x86-64 .exe run under this server.
        SEQBENCH_RELEASE_BUILD=$build_root/dist \
            step "release files" "$src/tests/release_test.sh"
        step "wineserver stop 64" "$here/wineserver.sh" stop 64
        step "reproducible release files" "$src/tests/reproducible_test.sh" "$build_root/reproducible"
        ;;
    mingw-i686)
        wine_bits=32
        SEQBENCH_X86_32=$("$here/x86-32.sh" --wine)
        export SEQBENCH_X86_32
        echo "cross: mingw-i686: Wine's 32-bit half runs $SEQBENCH_X86_32" >&2
        [[ $SEQBENCH_X86_32 != qemu ]] || hold_binfmt
        # The prefix (minutes under qemu, on one processor) while the
        # compilers work.
        prefix_log=$(mktemp)
        step "wine prefix 32" "$here/wine-prefix.sh" 32 >"$prefix_log" 2>&1 &
        prefix_job=$!
        configure_and_build mingw-i686 -DSEQBENCH_X86_32="$SEQBENCH_X86_32"
        prefix_status=0
        wait "$prefix_job" || prefix_status=$?
        cat "$prefix_log" >&2
        rm -f "$prefix_log"
        ((prefix_status == 0)) || exit "$prefix_status"
        step "wineserver start 32" "$here/wineserver.sh" start 32
        if [[ $SEQBENCH_X86_32 == native ]]; then
            run_ctest
        else
            # Each start of a program is a minute of a processor's time under
            # qemu-user: tests side by side on half the processors, so that
            # none waits so long for a processor that it times out.
            run_ctest $(((jobs + 1) / 2))
        fi
        step "wineserver stop 32" "$here/wineserver.sh" stop 32
        let_go_of_binfmt
        ;;
esac
