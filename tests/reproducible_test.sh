#!/usr/bin/env bash
# Shows that the release files are reproducible: clones HEAD twice, into
# two folders of different names and depths (one with a space and letters
# beyond ASCII), makes the release files in each with scripts/release, one
# after the other, and compares their SHA256SUMS. The second clone's files
# are dated a day before the commit, as a checkout made earlier has them:
# a time of a source file that got into a release file shows; and it is
# made with another terminal width, terminal and man setting in its
# environment, which the plain-text manual of the tarballs must not show.
# When they differ, it names the files that differ.
# Usage: reproducible_test.sh WORKDIR   (made afresh, removed when the files
# match; needs what scripts/release needs)
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
fail() { echo "reproducible_test: $*" >&2; exit 1; }
(($# == 1)) || { echo "usage: reproducible_test.sh WORKDIR" >&2; exit 2; }
work=$1
commit=$(git -C "$src" rev-parse HEAD)
rm -rf "$work"
mkdir -p "$work"

# Folder, clone of HEAD and release files of each making.
places=("$work/one" "$work/two/ein Ordner für/Tests")
for place in "${places[@]}"; do
    mkdir -p "$place"
    git clone -q --no-checkout "$src" "$place/seqbench"
    git -C "$place/seqbench" checkout -q --detach "$commit"
    if [[ $place == "${places[1]}" ]]; then
        find "$place/seqbench" -path "$place/seqbench/.git" -prune -o \
            -exec touch -h -d "@$(($(git -C "$src" log -1 --format=%ct "$commit") - 86400))" {} +
    fi
    # What a terminal and a reader of manual pages may set.
    environment=()
    if [[ $place == "${places[1]}" ]]; then
        environment=(COLUMNS=132 MANWIDTH=132 MAN_KEEP_FORMATTING=1 TERM=xterm-256color)
    fi
    # Its own build trees, inside the clone.
    (unset SEQBENCH_RELEASE_BUILD; env "${environment[@]}" "$place/seqbench/scripts/release" "$place/out" \
        >/dev/null 2>"$place/log") ||
        { cat "$place/log" >&2; fail "scripts/release failed in $place"; }
done

one=${places[0]}/out
two=${places[1]}/out
if ! cmp -s "$one/SHA256SUMS" "$two/SHA256SUMS"; then
    diff "$one/SHA256SUMS" "$two/SHA256SUMS" >&2 || true
    fail "the release files of $commit differ between two makings (above: < first, > second)"
fi
for out in "$one" "$two"; do
    (cd "$out" && sha256sum --check --strict --quiet SHA256SUMS) || fail "$out/SHA256SUMS is not that of its files"
done
echo "reproducible: the release files of $commit, made in two places, match"
rm -rf "$work"
