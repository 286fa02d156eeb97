#!/usr/bin/env bash
# bench/compare runs end to end: one round of the program against the
# reference loop in a fresh directory, ending with its "min ratio" line. The
# ratio itself is a figure, not checked here.
# Usage: bench_smoke.sh SEQBENCH
set -euo pipefail
# A whole run's room: on /dev/shm where it has it (tests/room.py says where).
base=$(python3 "$(dirname "$0")/room.py" 3422552064 "$$") || exit 1
work=$(mktemp -d "$base/seqbench-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
# compare holds each program it starts to files of one chunk above the
# largest pass; this limit (1 KiB units) holds compare itself and is the
# second guard, should compare's own be lost.
status=0
out=$(ulimit -f 3276864 && trap "" XFSZ &&
      "$(dirname "$0")/../bench/compare" "$work" --rounds 1 --dd-blocks 100 --seqbench "$1") || status=$?
printf '%s\n' "$out"
((status == 0)) || { echo "bench_smoke: bench/compare exited with status $status" >&2; exit 1; }
grep -Eq '^3200\.0 MB read ' <<<"$out"
grep -Eq '^min ratio [0-9]+\.[0-9]{2}$' <<<"$(tail -n 1 <<<"$out")"
# The same with the status line on: standard error on a pseudo-terminal.
out=$("$(dirname "$0")/../bench/compare" "$work" --rounds 1 --dd-blocks 0 --terminal --seqbench "$1")
printf '%s\n' "$out"
grep -Eq '^seqbench: +standard error on a pseudo-terminal' <<<"$out"
grep -Eq '^min ratio [0-9]+\.[0-9]{2}$' <<<"$(tail -n 1 <<<"$out")"
