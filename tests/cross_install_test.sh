#!/usr/bin/env bash
# Checks what scripts/cross/install.sh --check says, against a dpkg that
# knows a chosen set of packages and architectures (stand-ins on PATH), so
# that no package is looked up or installed: the missing packages each
# once, and the command that installs them, with the architectures to add
# first; nothing missing, nothing said and no failure. apt-get must never
# run. Usage: cross_install_test.sh
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "cross_install_test: $*" >&2; exit 1; }

mkdir "$work/bin"
# dpkg-query -W -f=... PKG: installed when PKG is a line of $work/installed.
cat >"$work/bin/dpkg-query" <<'EOF'
#!/usr/bin/env bash
if grep -qxF -- "${!#}" "$STUB_DIR/installed"; then printf 'install ok installed'; else exit 1; fi
EOF
cat >"$work/bin/dpkg" <<'EOF'
#!/usr/bin/env bash
case "$1" in
    --print-architecture) echo amd64 ;;
    --print-foreign-architectures) cat "$STUB_DIR/foreign" ;;
    *) echo "dpkg $* run" >"$STUB_DIR/ran"; exit 1 ;;
esac
EOF
# shellcheck disable=SC2016  # the stub's own $*, expanded when the stub runs
printf '#!/bin/sh\necho "apt-get $* run" >"$STUB_DIR/ran"; exit 1\n' >"$work/bin/apt-get"
chmod +x "$work/bin"/*
export STUB_DIR=$work

runtimes() { for a in "$@"; do printf '%s ' "libc6:$a" "libstdc++6:$a" "libgcc-s1:$a"; done; }
install="apt-get install --no-install-recommends"
# (groups | installed packages | foreign architectures | expected message, "" for none)
cases=(
    "arm64|qemu-user-static||missing Debian packages: g++-aarch64-linux-gnu; install them as root: $install g++-aarch64-linux-gnu"
    "i386 armhf||i386|missing Debian packages: g++-i686-linux-gnu qemu-user-static $(runtimes i386)g++-arm-linux-gnueabihf; install them as root: $install g++-i686-linux-gnu qemu-user-static $(runtimes i386)g++-arm-linux-gnueabihf"
    "i386|g++-i686-linux-gnu qemu-user-static||missing Debian packages: $(runtimes i386 | sed 's/ $//'); install them as root: dpkg --add-architecture i386 && apt-get update && $install $(runtimes i386 | sed 's/ $//')"
    "release|git dpkg-dev unzip lintian rpm rpmlint cpio busybox-static qemu-user-static glibc-source groff-base bsdextrautils|i386|missing Debian packages: $(runtimes i386 arm64 armhf | sed 's/ $//'); install them as root: dpkg --add-architecture arm64 && dpkg --add-architecture armhf && apt-get update && $install $(runtimes i386 arm64 armhf | sed 's/ $//')"
    "wine32|qemu-user-static wine wine64||missing Debian packages: wine32:i386; install them as root: dpkg --add-architecture i386 && apt-get update && $install wine32:i386"
    "riscv64 riscv64|g++-riscv64-linux-gnu qemu-user-static||"
)
for case in "${cases[@]}"; do
    IFS='|' read -r groups installed foreign expected <<<"$case"
    tr ' ' '\n' <<<"$installed" >"$work/installed"
    tr ' ' '\n' <<<"$foreign" >"$work/foreign"
    rm -f "$work/ran"
    read -ra group_list <<<"$groups"
    status=0
    PATH=$work/bin:$PATH "$src/scripts/cross/install.sh" --check "${group_list[@]}" 2>"$work/err" || status=$?
    [[ ! -e $work/ran ]] || fail "groups '$groups': $(cat "$work/ran")"
    if [[ -z $expected ]]; then
        ((status == 0)) || fail "groups '$groups': exit status $status with nothing missing: $(cat "$work/err")"
        grep -q '^install.sh:' "$work/err" && fail "groups '$groups': said $(cat "$work/err")"
    else
        ((status == 1)) || fail "groups '$groups': exit status $status, not 1"
        [[ "$(cat "$work/err")" == "install.sh: $expected" ]] ||
            fail "groups '$groups': said"$'\n'"$(cat "$work/err")"$'\n'"not"$'\n'"install.sh: $expected"
    fi
done
echo "install.sh --check names what is missing and how to install it"
