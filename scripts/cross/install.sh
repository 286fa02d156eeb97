#!/usr/bin/env bash
# Installs the Debian packages of the cross builds, skipping what is already
# installed. Usage: install.sh [--check] GROUP...; a GROUP is
#   i386     32-bit x86 Linux: Debian's cross compiler (g++-i686-linux-gnu),
#            qemu-user-static, and the C and C++ runtime packages of i386
#            (adds that architecture), with which a kernel that runs 32-bit
#            programs starts the tests' programs natively
#   arm64    64-bit ARM Linux: g++-aarch64-linux-gnu, qemu-user-static
#   armhf    32-bit ARM Linux: g++-arm-linux-gnueabihf, qemu-user-static
#   riscv64  64-bit RISC-V Linux: g++-riscv64-linux-gnu, qemu-user-static
#   mingw    the MinGW-w64 compilers of the posix thread model, both targets
#   wine64   Wine for the x86-64 .exe, and the de_DE.UTF-8 locale its
#            console tests use
#   wine32   Wine's 32-bit half (adds the i386 architecture) and qemu-user,
#            for the i686 .exe
#   release  what scripts/release and tests/release_test.sh use beside the
#            compilers: git, dpkg-dev, unzip, lintian, rpm (rpmbuild,
#            rpm2cpio), rpmlint, cpio, busybox-static and qemu-user-static
#            (the static programs run in an empty root and in a busybox
#            one), glibc-source (the C library's source, for the release
#            beside the static programs), groff-base and bsdextrautils
#            (groff and col, which render the manual as plain text for the
#            tarballs), and the C and C++
#            runtime packages of i386, arm64 and armhf (adds those
#            architectures), whose symbol files dpkg-shlibdeps reads to
#            compute each package's dependencies
# The time goes to standard error. Installs as root, with no input; run by
# another user, or with --check, it only checks, and names what is missing
# and the command that installs it (as root).
# Debian's i686, ARM and RISC-V cross compilers conflict with g++-multilib:
# installing one of them removes it (nothing here uses it).
set -euo pipefail

export DEBIAN_FRONTEND=noninteractive
apt_get=$(cd "$(dirname "$0")/.." && pwd)/apt-get

# The runtime a dynamically linked C++ program of an architecture needs.
runtime() { printf '%s\n' "libc6:$1" "libstdc++6:$1" "libgcc-s1:$1"; }

# Appends to `packages` and `architectures` what group $1 needs.
group() {
    case "$1" in
        i386)
            architectures+=(i386)
            packages+=(g++-i686-linux-gnu qemu-user-static)
            mapfile -t -O "${#packages[@]}" packages < <(runtime i386)
            ;;
        arm64) packages+=(g++-aarch64-linux-gnu qemu-user-static) ;;
        armhf) packages+=(g++-arm-linux-gnueabihf qemu-user-static) ;;
        riscv64) packages+=(g++-riscv64-linux-gnu qemu-user-static) ;;
        mingw) packages+=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix) ;;
        wine64)
            packages+=(wine wine64)
            # The Windows console tests run the program in a German locale,
            # into which Wine translates the system's messages: glibc must
            # have that locale.
            if ! locale -a 2>/dev/null | grep -qx de_DE.utf8; then
                packages+=(locales)
                german_locale=missing
            fi
            ;;
        wine32)
            architectures+=(i386)
            packages+=(qemu-user-static wine wine64 wine32:i386)
            ;;
        release)
            architectures+=(i386 arm64 armhf)
            packages+=(git dpkg-dev unzip lintian rpm rpmlint cpio busybox-static qemu-user-static glibc-source
                      groff-base bsdextrautils)
            mapfile -t -O "${#packages[@]}" packages < <(runtime i386; runtime arm64; runtime armhf)
            ;;
        *) echo "install.sh: unknown group '$1'" >&2; exit 2 ;;
    esac
}

# The packages of the arguments not yet installed, each once.
missing() {
    local pkg
    for pkg in "$@"; do
        if [[ "$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null)" != "install ok installed" ]]; then
            printf '%s\n' "$pkg"
        fi
    done | awk '!seen[$0]++'
}

# The architectures of the arguments that dpkg does not install yet, each once.
missing_architectures() {
    local native foreign arch
    native=$(dpkg --print-architecture)
    foreign=$(dpkg --print-foreign-architectures)
    for arch in "$@"; do
        [[ $arch == "$native" ]] || grep -qx -- "$arch" <<<"$foreign" || printf '%s\n' "$arch"
    done | awk '!seen[$0]++'
}

check=no
if [[ ${1:-} == --check ]]; then
    check=yes
    shift
fi
(($# > 0)) || { echo "usage: install.sh [--check] i386|arm64|armhf|riscv64|mingw|wine64|wine32|release..." >&2; exit 2; }
start=$SECONDS
packages=()
architectures=()
german_locale=present
for g in "$@"; do group "$g"; done
mapfile -t todo < <(missing "${packages[@]}")
mapfile -t new_architectures < <(missing_architectures "${architectures[@]}")
if ((${#todo[@]} == 0)) && [[ $german_locale == present ]]; then
    echo "cross: install $*: nothing to install" >&2
    exit 0
fi

if ((${#todo[@]} == 0)); then
    :  # only the locale to make
elif [[ $check == yes ]] || ((EUID != 0)); then
    # The command as root would run it: architectures first, then the lists
    # that name their packages, then the packages.
    command=""
    for arch in "${new_architectures[@]}"; do command+="dpkg --add-architecture $arch && "; done
    ((${#new_architectures[@]} == 0)) || command+="apt-get update && "
    command+="apt-get install --no-install-recommends ${todo[*]}"
    echo "install.sh: missing Debian packages: ${todo[*]}; install them as root: $command" >&2
    exit 1
else
    for arch in "${new_architectures[@]}"; do dpkg --add-architecture "$arch"; done
    # scripts/apt-get waits for a package lock that another install holds.
    "$apt_get" update -q </dev/null >/dev/null
    # Recommends stay out: they pull in fonts, sound and graphics that a
    # console program never uses.
    "$apt_get" install -y -q --no-install-recommends "${todo[@]}" </dev/null >/dev/null
fi
if [[ $german_locale == missing ]]; then
    if [[ $check == yes ]] || ((EUID != 0)); then
        echo "install.sh: no de_DE.UTF-8 locale; make it as root: echo 'de_DE.UTF-8 UTF-8' >> /etc/locale.gen && locale-gen" >&2
        exit 1
    fi
    # Listed in /etc/locale.gen, not only made: the locales package makes
    # its locales anew from that list whenever it is upgraded (installing
    # wine32:i386 upgrades it with libc6), and a locale made by localedef
    # alone is gone after that.
    grep -qx 'de_DE.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null || echo 'de_DE.UTF-8 UTF-8' >>/etc/locale.gen
    locale-gen >/dev/null
fi
echo "cross: install $*: ${todo[*]}: $((SECONDS - start)) s" >&2
