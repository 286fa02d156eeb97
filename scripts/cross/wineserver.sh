#!/usr/bin/env bash
# Starts or stops the Wine server of a prefix around a ctest run.
# Usage: wineserver.sh start|stop 64|32
#   start: a persistent server and one warm-up program, all on /dev/null, so
#          that the services Wine starts once do not inherit ctest's output
#          pipe (a test would then hang until the server is killed);
#   stop:  kills the server and every Wine process of the prefix.
set -euo pipefail
action=${1:-}
shift || true
# shellcheck source=SCRIPTDIR/wine-env.sh
source "$(dirname "$(readlink -f "$0")")/wine-env.sh" "${1:-}"
case "$action" in
    start)
        # Exits 2 when the prefix has a server already: that one serves.
        "$WINESERVER" -p </dev/null >/dev/null 2>&1 || true
        status=0
        "$WINE64" cmd /c exit 0 </dev/null >/dev/null 2>&1 || status=$?
        if ((status != 0)); then
            # The mark of a prefix that works goes: wine-prefix.sh tries it
            # again, and makes it anew where it still starts nothing.
            # Nor is the server just made left running for it.
            rm -f -- "$WINEPREFIX/.seqbench-ready"
            "$WINESERVER" -k </dev/null >/dev/null 2>&1 || true
            echo "wineserver.sh: Wine starts no program in $WINEPREFIX (status $status): run scripts/cross/wine-prefix.sh $seqbench_wine_bits, which makes it anew" >&2
            exit 1
        fi
        ;;
    stop)
        # Exits 1 when no server runs; -w then waits until it has gone.
        "$WINESERVER" -k </dev/null >/dev/null 2>&1 || true
        "$WINESERVER" -w </dev/null >/dev/null 2>&1 || true
        ;;
    *) echo "usage: wineserver.sh start|stop 64|32" >&2; exit 2 ;;
esac
