#!/usr/bin/env bash
# Makes the Wine prefix of wine-run.sh unless it exists. Usage: wine-prefix.sh 64|32
# The 32-bit prefix needs qemu-i386 registered (binfmt-i386.sh register) and
# takes minutes; the 64-bit one seconds.
set -euo pipefail
# shellcheck source=SCRIPTDIR/wine-env.sh
source "$(dirname "$(readlink -f "$0")")/wine-env.sh" "${1:-}"
start=$SECONDS
if [[ -f $WINEPREFIX/system.reg ]]; then
    echo "cross: wine prefix $WINEPREFIX exists" >&2
    exit 0
fi
if [[ $seqbench_wine_bits == 32 ]] && ! seqbench_binfmt_ready; then
    echo "wine-prefix.sh: qemu-i386 is not registered: run scripts/cross/binfmt-i386.sh register" >&2
    exit 1
fi
mkdir -p "$(dirname "$WINEPREFIX")"
# All of Wine's output to /dev/null: the services it starts keep what they
# inherit. wineboot returns before the registry is written: wait for the server.
"$WINE64" wineboot -i </dev/null >/dev/null 2>&1
"$WINESERVER" -w </dev/null >/dev/null 2>&1
if [[ ! -f $WINEPREFIX/system.reg ]]; then
    echo "wine-prefix.sh: wineboot made no prefix in $WINEPREFIX" >&2
    exit 1
fi
echo "cross: wine prefix $WINEPREFIX made: $((SECONDS - start)) s" >&2
