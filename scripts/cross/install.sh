#!/usr/bin/env bash
# Installs the Debian packages of the cross builds, skipping what is already
# installed. Usage: install.sh GROUP...; a GROUP is
#   i386    g++ -m32 and the 32-bit runner (g++-multilib, qemu-user-static)
#   mingw   the MinGW-w64 compilers of the posix thread model, both targets
#   wine64  Wine for the x86-64 .exe, and the de_DE.UTF-8 locale its
#           console tests use
#   wine32  Wine's 32-bit half (adds the i386 architecture) and qemu-user,
#           for the i686 .exe
#   release what scripts/release and tests/release_test.sh use beside the
#           compilers: git, dpkg-dev, unzip, lintian
# Each group's time goes to standard error. Installs as root, with no input;
# run by another user it only checks, and names what is missing and the
# command that installs it (as root).
set -euo pipefail

export DEBIAN_FRONTEND=noninteractive
updated=no

missing() {
    local pkg
    for pkg in "$@"; do
        if [[ "$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null)" != "install ok installed" ]]; then
            printf '%s\n' "$pkg"
        fi
    done
}

apt_update() {
    if [[ $updated == no ]]; then
        apt-get update -q </dev/null >/dev/null
        updated=yes
    fi
}

# What a user who is not root must ask root to run first, if anything.
as_root_first=""

# Installs the packages not yet installed; recommends stay out, they pull in
# fonts, sound and graphics that a console program never uses.
need() {
    local todo
    mapfile -t todo < <(missing "$@")
    ((${#todo[@]} == 0)) && return 0
    if ((EUID != 0)); then
        echo "install.sh: missing Debian packages: ${todo[*]}; install them as root: ${as_root_first}apt-get install --no-install-recommends ${todo[*]}" >&2
        exit 1
    fi
    apt_update
    apt-get install -y -q --no-install-recommends "${todo[@]}" </dev/null >/dev/null
}

# The Windows console tests run the program in a German locale, into which
# Wine translates the system's messages: glibc must have that locale.
german_locale() {
    locale -a 2>/dev/null | grep -qx de_DE.utf8 && return 0
    need locales
    if ((EUID != 0)); then
        echo "install.sh: no de_DE.UTF-8 locale; make it as root: localedef -i de_DE -f UTF-8 de_DE.UTF-8" >&2
        exit 1
    fi
    localedef -i de_DE -f UTF-8 de_DE.UTF-8
}

group() {
    case "$1" in
        i386) need g++-multilib qemu-user-static ;;
        mingw) need g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix ;;
        wine64) need wine wine64 && german_locale ;;
        wine32)
            if ! dpkg --print-foreign-architectures | grep -qx i386; then
                if ((EUID != 0)); then
                    as_root_first="dpkg --add-architecture i386 && apt-get update && "
                else
                    dpkg --add-architecture i386
                    updated=no
                fi
            fi
            need qemu-user-static wine wine64 wine32:i386
            ;;
        release) need git dpkg-dev unzip lintian ;;
        *) echo "install.sh: unknown group '$1'" >&2; exit 2 ;;
    esac
}

(($# > 0)) || { echo "usage: install.sh i386|mingw|wine64|wine32|release..." >&2; exit 2; }
for g in "$@"; do
    start=$SECONDS
    group "$g"
    echo "cross: install $g: $((SECONDS - start)) s" >&2
done
