#!/usr/bin/env bash
# Packages a build tree with CPack and checks the Debian package with
# lintian: no error and no warning. A package made with SEQBENCH_MAINTAINER
# left at its placeholder may draw the one finding about that address.
# Usage: lintian_test.sh BUILD_DIR PLACEHOLDER   (exit status 77, a skip,
# without lintian)
set -euo pipefail
build=$(cd "$1" && pwd)
placeholder=$2
command -v lintian >/dev/null || { echo "lintian is not installed: skipped"; exit 77; }
base=/tmp
[ -d /dev/shm ] && base=/dev/shm
work=$(mktemp -d "$base/seqbench-lintian.XXXXXX")
trap 'rm -rf "$work"' EXIT

# C.UTF-8: CPack cannot archive a path with non-ASCII letters in the POSIX locale.
(cd "$work" && LC_ALL=C.UTF-8 cpack --config "$build/CPackConfig.cmake" -B "$work/package" >/dev/null)
deb=$(echo "$work"/package/seqbench_*.deb)
status=0
# Its note on running as root goes to standard error, and is no finding.
findings=$(lintian --fail-on none "$deb" 2>"$work/stderr") || status=$?
if ((status != 0)); then
  echo "lintian failed (exit status $status):" >&2
  cat "$work/stderr" >&2
  exit 1
fi

maintainer=$(sed -n 's/^SEQBENCH_MAINTAINER:STRING=//p' "$build/CMakeCache.txt")
allowed='^$'
if [[ $maintainer == "$placeholder" ]]; then
  allowed="^E: seqbench: bogus-mail-host Maintainer "
fi
unexpected=$(grep -v -e "$allowed" <<<"$findings" || true)
if [[ -n $unexpected ]]; then
  echo "lintian on the package of maintainer '$maintainer':" >&2
  echo "$unexpected" >&2
  exit 1
fi
echo "lintian: ${findings:-no findings}"
