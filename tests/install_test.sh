#!/usr/bin/env bash
# Installs a build tree into a temporary prefix, runs the installed program
# once in a fresh directory, and checks the Debian package CPack makes.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
# A whole run's room: on /dev/shm where it has it (tests/room.py says where).
base=$(python3 "$(dirname "$0")/room.py" 3422552064) || exit 1
work=$(mktemp -d "$base/seqbench-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "install_test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/prefix" >/dev/null
installed=(bin/seqbench share/man/man1/seqbench.1.gz
           share/doc/seqbench/copyright share/doc/seqbench/changelog.gz)
for file in "${installed[@]}"; do
  [ -f "$work/prefix/$file" ] || fail "not installed: $file"
done
man -l "$work/prefix/share/man/man1/seqbench.1.gz" 2>/dev/null | grep -q "EXIT STATUS" ||
  fail "the man page does not render"

mkdir "$work/run"
# Held to a file-size limit just above the largest pass (1 KiB units).
(cd "$work/run" && ulimit -f 3276864 && trap "" XFSZ && "$work/prefix/bin/seqbench" >"$work/out.txt")
[ "$(wc -l <"$work/out.txt")" -eq 22 ] || { echo "expected 22 lines:" >&2; cat "$work/out.txt" >&2; exit 1; }
[ -f "$work/run/deleteme" ] && [ ! -s "$work/run/deleteme" ] || fail "deleteme is not left empty"

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work/package" >/dev/null)
deb=$(echo "$work"/package/seqbench_*.deb)
contents=$(dpkg-deb -c "$deb")
for file in "${installed[@]}"; do
  grep -q " ./usr/$file\$" <<<"$contents" || fail "not in the package: /usr/$file"
done
# Compressed as Debian policy says: gzip -9, no name, no time stamp.
for file in share/man/man1/seqbench.1.gz share/doc/seqbench/changelog.gz; do
  header=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/$file" | od -An -tx1 -N10 | tr -d ' \n')
  [[ $header == 1f8b0800000000000203 ]] ||
    fail "/usr/$file: gzip header $header, not that of gzip -9n (1f8b0800000000000203)"
done

maintainer=$(sed -n 's/^SEQBENCH_MAINTAINER:STRING=//p' "$build/CMakeCache.txt")
[[ "$(dpkg-deb -f "$deb" Maintainer)" == "$maintainer" ]] ||
  fail "Maintainer is '$(dpkg-deb -f "$deb" Maintainer)', not SEQBENCH_MAINTAINER '$maintainer'"
changelog=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/seqbench/changelog.gz | gzip -dc)
version=$(dpkg-deb -f "$deb" Version)
[[ $(head -n1 <<<"$changelog") == "seqbench ($version) "* ]] ||
  fail "the changelog's newest entry is not version $version: $(head -n1 <<<"$changelog")"
grep -qF -- " -- $maintainer  " <<<"$changelog" || fail "the changelog is not signed by '$maintainer'"

# The copyright file: machine-readable, with LICENSE's terms as its licence text.
copyright=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/seqbench/copyright)
[[ $(head -n1 <<<"$copyright") == "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ]] ||
  fail "the copyright file is not in the machine-readable format: $(head -n1 <<<"$copyright")"
# (each line indented by one space, an empty one written " .").
diff <(sed -n '/^Permission is hereby granted/,$p' "$source_dir/LICENSE" | sed 's/^$/./; s/^/ /') \
     <(sed -n '/^License: Expat$/,$p' <<<"$copyright" | tail -n +2) >&2 ||
  fail "the copyright file's licence text differs from LICENSE (above: < LICENSE, > copyright)"
grep -qx "Copyright: $(sed -n 's/^Copyright (c) //p' "$source_dir/LICENSE")" <<<"$copyright" ||
  fail "the copyright file's Copyright line is not LICENSE's"
echo "installed, ran once, packaged"
