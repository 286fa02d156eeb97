#!/usr/bin/env bash
# Runs a Windows program under Wine: CMAKE_CROSSCOMPILING_EMULATOR of the
# MinGW toolchains. Usage: wine-run.sh 64|32 PROGRAM.exe [ARG...]
# The prefix must exist (wine-prefix.sh) and, for ctest, the server be started
# (wineserver.sh start): otherwise Wine's services would inherit the caller's
# output and keep it open.
set -euo pipefail
# shellcheck source=SCRIPTDIR/wine-env.sh
source "$(dirname "$(readlink -f "$0")")/wine-env.sh" "${1:-}"
shift
if [[ ! -f $WINEPREFIX/system.reg ]]; then
    echo "wine-run.sh: no Wine prefix in $WINEPREFIX: run scripts/cross/wine-prefix.sh $seqbench_wine_bits" >&2
    exit 125
fi
if [[ $seqbench_wine_bits == 32 ]] && ! seqbench_binfmt_ready; then
    echo "wine-run.sh: qemu-i386 is not registered: run scripts/cross/binfmt-i386.sh register" >&2
    exit 125
fi
# GoogleTest's list of tests comes back with Windows line ends, and CMake's
# discovery (GoogleTest module) would keep the \r in every suite name: that
# one listing, and nothing else, goes through tr.
# Once, a fresh prefix's first listing failed with no output at all: a
# listing that gave nothing is asked for once more (it is no test).
for arg in "$@"; do
    if [[ $arg == --gtest_list_tests ]]; then
        status=0
        listing=$("$WINE_PROGRAMS" "$@") || status=$?
        if ((status != 0)) && [[ -z $listing ]]; then
            status=0
            listing=$("$WINE_PROGRAMS" "$@") || status=$?
        fi
        printf '%s\n' "$listing" | tr -d '\r'
        exit "$status"
    fi
done
# SEQBENCH_WINE_AGAIN_IF_SILENT=1 (the unit-test binary of the 32-bit leg,
# which prints its first line at once): a start that failed before the
# program wrote a byte is Wine's under qemu-user, not the program's (seen
# once in a fresh 32-bit prefix: status non-zero after 71 s, no output at
# all), and it is made once more, saying so. The output still streams.
if [[ ${SEQBENCH_WINE_AGAIN_IF_SILENT:-} == 1 ]]; then
    seen=$(mktemp)
    trap 'rm -f "$seen"' EXIT
    for attempt in 1 2; do
        status=0
        "$WINE_PROGRAMS" "$@" > >(tee -a "$seen") 2> >(tee -a "$seen" >&2) || status=$?
        wait
        if ((status == 0)) || [[ -s $seen ]] || ((attempt == 2)); then exit "$status"; fi
        echo "wine-run.sh: the program ended with status $status before writing anything: starting it once more" >&2
    done
fi
exec "$WINE_PROGRAMS" "$@"
