#!/usr/bin/env bash
# Makes the Wine prefix of wine-run.sh unless one that works is there.
# Usage: wine-prefix.sh 64|32
# The 32-bit prefix needs Wine's 32-bit half to start: natively, or with
# qemu-i386 registered (binfmt-i386.sh register), where it takes minutes;
# natively, or for the 64-bit one, it takes seconds.
# A prefix counts as there once it has started a program of its bitness,
# which the mark .seqbench-ready in it records: a wineboot cut short (killed,
# or its qemu registration removed under it by another run) leaves system.reg
# beside a system folder without kernel32.dll, and every later start fails
# ("could not load kernel32.dll"). A prefix without the mark is tried once
# (about a minute for the 32-bit one, under qemu); one that starts nothing is
# removed and made anew.
set -euo pipefail
# shellcheck source=SCRIPTDIR/wine-env.sh
source "$(dirname "$(readlink -f "$0")")/wine-env.sh" "${1:-}"
start=$SECONDS
if [[ $seqbench_wine_bits == 32 ]] && ! seqbench_binfmt_ready; then
    echo "wine-prefix.sh: qemu-i386 is not registered: run scripts/cross/binfmt-i386.sh register" >&2
    exit 1
fi
if [[ $seqbench_wine_bits == 32 ]]; then
    probe='C:\windows\syswow64\cmd.exe'
else
    probe='C:\windows\system32\cmd.exe'
fi
# All of Wine's output to /dev/null: the services it starts keep what they
# inherit. The server the program started is waited for (it ends 3 s after
# its last program), so that wineserver.sh start makes the one that serves
# the tests; one kept running by wineserver.sh start would be waited for
# forever, and is left to serve.
starts_a_program() {
    local status=0
    "$WINE64" "$probe" /c exit 0 </dev/null >/dev/null 2>&1 || status=$?
    timeout 20 "$WINESERVER" -w </dev/null >/dev/null 2>&1 || true
    return "$status"
}
ready=$WINEPREFIX/.seqbench-ready
if [[ -f $WINEPREFIX/system.reg ]]; then
    if [[ -f $ready ]]; then
        echo "cross: wine prefix $WINEPREFIX exists" >&2
        exit 0
    fi
    if starts_a_program; then
        touch "$ready"
        echo "cross: wine prefix $WINEPREFIX exists and starts a program" >&2
        exit 0
    fi
    echo "cross: wine prefix $WINEPREFIX starts no program (a wineboot cut short?): making it anew" >&2
    "$WINESERVER" -k </dev/null >/dev/null 2>&1 || true
    "$WINESERVER" -w </dev/null >/dev/null 2>&1 || true
    rm -rf -- "$WINEPREFIX"
fi
mkdir -p "$(dirname "$WINEPREFIX")"
# wineboot returns before the registry is written: wait for the server.
"$WINE64" wineboot -i </dev/null >/dev/null 2>&1
"$WINESERVER" -w </dev/null >/dev/null 2>&1
if [[ ! -f $WINEPREFIX/system.reg ]]; then
    echo "wine-prefix.sh: wineboot made no prefix in $WINEPREFIX" >&2
    exit 1
fi
if ! starts_a_program; then
    echo "wine-prefix.sh: the prefix wineboot made in $WINEPREFIX starts no program" >&2
    exit 1
fi
touch "$ready"
echo "cross: wine prefix $WINEPREFIX made: $((SECONDS - start)) s" >&2
