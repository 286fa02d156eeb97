# shellcheck shell=bash
# Sourced by the Wine scripts with the bitness, 64 or 32, as its argument:
# sets the prefix and the Wine programs. Wine is always started through its
# 64-bit loader: once wine32 is installed, /usr/bin/wine takes the 32-bit one.
case "${1:-}" in
    64 | 32) seqbench_wine_bits=$1 ;;
    *) echo "$(basename "$0"): first argument must be 64 or 32" >&2; exit 2 ;;
esac
# One prefix for each: the 32-bit one also holds Wine's 32-bit half and takes
# minutes to make, the 64-bit one seconds.
# One default for each user: Wine refuses a prefix that another user owns.
export WINEPREFIX="${SEQBENCH_WINE_DIR:-/tmp/seqbench-wine-$(id -u)}/win$seqbench_wine_bits"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# shellcheck disable=SC2034  # used by the scripts that source this file
WINE64=/usr/lib/wine/wine64
# The loader that starts the programs under test: for the 32-bit ones Wine's
# 32-bit loader, which runs the program in its own process, as Windows
# does. The 64-bit loader would run it through start.exe, which stays
# attached to the program's console: a program that asks whether the
# console is its own alone (a double click, seqbench's "Press Enter") would
# be told that another process shares it.
# shellcheck disable=SC2034  # used by the scripts that source this file
WINE_PROGRAMS=$WINE64
# shellcheck disable=SC2034  # used by the scripts that source this file
[[ $seqbench_wine_bits != 32 ]] || WINE_PROGRAMS=/usr/lib/wine/wine
WINESERVER=/usr/lib/wine/wineserver64
export WINESERVER
# How Wine's 32-bit half runs: natively where the kernel runs 32-bit
# programs, else under qemu-i386 through binfmt_misc (Wine starts its
# 32-bit loader itself, so only binfmt_misc can put qemu in front of it).
# scripts/cross/ci.sh exports SEQBENCH_X86_32 for its legs; alone, a script
# asks the probe.
seqbench_x86_32=qemu
if [[ $seqbench_wine_bits == 32 ]]; then
    if [[ -z ${SEQBENCH_X86_32:-} ]]; then
        SEQBENCH_X86_32=$("$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/x86-32.sh" --wine 2>/dev/null)
        export SEQBENCH_X86_32
    fi
    seqbench_x86_32=$SEQBENCH_X86_32
    if [[ $seqbench_x86_32 != native ]]; then
        # qemu-i386 must leave the top of the 4 GiB space to Wine's own layout.
        export QEMU_RESERVED_VA=0xffff0000
    fi
fi

# Whether Wine's 32-bit half can start: natively, or with qemu-i386
# registered with binfmt_misc.
seqbench_binfmt_ready() {
    [[ $seqbench_x86_32 == native ]] ||
        { [[ -e /proc/sys/fs/binfmt_misc/qemu-i386 ]] &&
              grep -qx enabled /proc/sys/fs/binfmt_misc/qemu-i386; }
}
