#!/usr/bin/env bash
# How 32-bit x86 programs run here: natively, where the kernel starts them
# itself (an x86-64 kernel with IA-32 emulation), or under qemu-i386.
# Usage: x86-32.sh [--wine]
# Prints "native" or "qemu" on standard output and the reason on standard
# error. With --wine, native also needs Wine's 32-bit loader to start.
# SEQBENCH_FORCE_QEMU=1 chooses qemu whatever the machine can do, so that
# the emulated path stays tested.
#
# The probe is a static 32-bit program of a few bytes, written here so that
# no compiler is needed: it asks the kernel for uname's machine and prints
# it. Started natively by an x86-64 kernel it says x86_64; under qemu-i386
# (a binfmt_misc entry in front of the kernel's own loader) it says i686;
# where the kernel has no 32-bit support it does not start at all.
set -euo pipefail

wine=no
[[ ${1:-} == --wine ]] && wine=yes

say() {
    echo "x86-32: $2" >&2
    echo "$1"
    exit 0
}

if [[ ${SEQBENCH_FORCE_QEMU:-} == 1 ]]; then
    say qemu "qemu-i386, as SEQBENCH_FORCE_QEMU=1 asks"
fi
if [[ $(uname -m) != x86_64 ]]; then
    say qemu "qemu-i386: the machine is $(uname -m), not x86_64"
fi

dir=$(mktemp -d)
trap 'rm -rf -- "$dir"' EXIT
python3 - "$dir/probe" <<'EOF'
import struct, sys

BASE = 0x08048000
HEADERS = 52 + 32          # the ELF header and one program header
BUFFER = BASE + 0x1000     # struct utsname: six fields of 65 bytes
code = b"".join([
    b"\xb8" + struct.pack("<I", 122),          # mov eax, SYS_newuname
    b"\xbb" + struct.pack("<I", BUFFER),       # mov ebx, buffer
    b"\xcd\x80",                               # int 0x80
    b"\xb8" + struct.pack("<I", 4),            # mov eax, SYS_write
    b"\xbb" + struct.pack("<I", 1),            # mov ebx, 1
    b"\xb9" + struct.pack("<I", BUFFER + 4 * 65),  # mov ecx, machine
    b"\xba" + struct.pack("<I", 65),           # mov edx, 65
    b"\xcd\x80",                               # int 0x80
    b"\xb8" + struct.pack("<I", 1),            # mov eax, SYS_exit
    b"\x31\xdb",                               # xor ebx, ebx
    b"\xcd\x80",                               # int 0x80
])
size = HEADERS + len(code)
elf = b"\x7fELF\x01\x01\x01" + b"\0" * 9 + struct.pack(
    "<HHIIIIIHHHHHH", 2, 3, 1, BASE + HEADERS, 52, 0, 0, 52, 32, 1, 0, 0, 0)
# One loadable segment, read, write and execute, with the buffer beyond the file.
segment = struct.pack("<IIIIIIII", 1, 0, BASE, BASE, size, 0x1000 + 6 * 65, 7, 0x1000)
with open(sys.argv[1], "wb") as f:
    f.write(elf + segment + code)
EOF
chmod 755 "$dir/probe"
status=0
# The field up to its first NUL: what lies beyond it is not the name.
machine=$(timeout 60 "$dir/probe" 2>/dev/null | tr '\0' '\n' | head -n1) || status=$?
if ((status != 0)); then
    say qemu "qemu-i386: the kernel does not start a static 32-bit program (status $status)"
fi
case "$machine" in
    x86_64) ;;
    i?86) say qemu "qemu-i386: 32-bit programs already run under an emulator here (a binfmt_misc entry)" ;;
    *) say qemu "qemu-i386: a static 32-bit program says its machine is '$machine'" ;;
esac
if [[ $wine == yes ]]; then
    # Wine's 32-bit loader (wine32), a dynamically linked 32-bit program.
    loader=/usr/lib/wine/wine
    if [[ ! -x $loader ]]; then
        say qemu "qemu-i386: Wine's 32-bit loader $loader is not installed"
    fi
    if ! timeout 60 "$loader" --version >/dev/null 2>&1; then
        say qemu "qemu-i386: Wine's 32-bit loader $loader does not start natively"
    fi
    say native "native: the kernel runs 32-bit programs (a static one says x86_64) and Wine's 32-bit loader starts"
fi
say native "native: the kernel runs 32-bit programs (a static one says x86_64)"
