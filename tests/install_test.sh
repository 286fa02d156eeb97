#!/usr/bin/env bash
# Installs a build tree into a temporary prefix, runs the installed program
# once in a fresh directory, and checks the Debian package CPack makes.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
base=/tmp
[ -d /dev/shm ] && base=/dev/shm
work=$(mktemp -d "$base/seqbench-install.XXXXXX")
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
for file in bin/seqbench share/man/man1/seqbench.1; do
  [ -f "$work/prefix/$file" ] || { echo "not installed: $file" >&2; exit 1; }
done
man -l "$work/prefix/share/man/man1/seqbench.1" 2>/dev/null | grep -q "EXIT STATUS" ||
  { echo "the man page does not render" >&2; exit 1; }

mkdir "$work/run"
(cd "$work/run" && "$work/prefix/bin/seqbench" >"$work/out.txt")
[ "$(wc -l <"$work/out.txt")" -eq 22 ] || { echo "expected 22 lines:" >&2; cat "$work/out.txt" >&2; exit 1; }
[ -f "$work/run/deleteme" ] && [ ! -s "$work/run/deleteme" ] ||
  { echo "deleteme is not left empty" >&2; exit 1; }

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work/package" >/dev/null)
contents=$(dpkg-deb -c "$work"/package/seqbench_*.deb)
for file in ./usr/bin/seqbench ./usr/share/man/man1/seqbench.1; do
  grep -q " $file\$" <<<"$contents" || { echo "not in the package: $file" >&2; exit 1; }
done
echo "installed, ran once, packaged"
