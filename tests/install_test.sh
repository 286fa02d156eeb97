#!/usr/bin/env bash
# Installs a build tree into a temporary prefix, runs the installed program
# once in a fresh directory, and checks the Debian package CPack makes.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
# A whole run's room: on /dev/shm where it has it (tests/room.py says where).
base=$(python3 "$(dirname "$0")/room.py" 3422552064 "$$") || exit 1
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
[[ -f $work/run/deleteme && ! -s $work/run/deleteme ]] || fail "deleteme is not left empty"

# C.UTF-8: CPack cannot archive a path with non-ASCII letters in the POSIX locale.
(cd "$work" && LC_ALL=C.UTF-8 cpack --config "$build/CPackConfig.cmake" -B "$work/package" >/dev/null)
deb=$(echo "$work"/package/seqbench_*.deb)
contents=$(dpkg-deb -c "$deb")
for file in "${installed[@]}"; do
  grep -q " ./usr/$file\$" <<<"$contents" || fail "not in the package: /usr/$file"
done
# Compressed as Debian policy says: gzip -9, no name, no time stamp.
# The first ten bytes of a file in the package. The file is taken whole
# first: od stops reading after ten bytes, and tar, still writing into the
# pipe, would die of SIGPIPE and fail the pipeline.
gzip_header() {
  dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/$1" >"$work/header.gz"
  od -An -tx1 -N10 "$work/header.gz" | tr -d ' \n'
}
for file in share/man/man1/seqbench.1.gz share/doc/seqbench/changelog.gz; do
  header=$(gzip_header "$file")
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

# The chart tool, installed as seqbench-plot with its manual page, and
# runnable from the package: it needs python3 and nothing else.
for file in bin/seqbench-plot share/man/man1/seqbench-plot.1.gz; do
  [ -f "$work/prefix/$file" ] || fail "not installed: $file"
  grep -q " ./usr/$file\$" <<<"$contents" || fail "not in the package: /usr/$file"
done
header=$(gzip_header share/man/man1/seqbench-plot.1.gz)
[[ $header == 1f8b0800000000000203 ]] ||
  fail "/usr/share/man/man1/seqbench-plot.1.gz: gzip header $header, not that of gzip -9n"
man -l "$work/prefix/share/man/man1/seqbench-plot.1.gz" 2>/dev/null | grep -q "EXIT STATUS" ||
  fail "the man page of seqbench-plot does not render"
grep -qE '(^|, )python3(,|$| )' <<<"$(dpkg-deb -f "$deb" Depends)" ||
  fail "the package does not depend on python3: $(dpkg-deb -f "$deb" Depends)"
dpkg-deb -x "$deb" "$work/unpacked"
plot=$work/unpacked/usr/bin/seqbench-plot
[ -x "$plot" ] || fail "/usr/bin/seqbench-plot is not executable"
"$plot" -o "$work/chart.svg" "$source_dir/docs/run-disk.txt" || fail "seqbench-plot from the package failed"
points=$(grep -c 'class="point"' "$work/chart.svg" || true)
[[ $points == 20 ]] || fail "seqbench-plot drew $points points of docs/run-disk.txt, not 20"
message=$("$plot" "$work/no-such.txt" 2>&1 >/dev/null || true)
[[ $message == "seqbench-plot: $work/no-such.txt: No such file or directory" ]] ||
  fail "seqbench-plot's message is '$message'"
echo "installed, ran once, packaged"
