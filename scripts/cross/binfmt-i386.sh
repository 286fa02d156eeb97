#!/usr/bin/env bash
# Registers qemu-i386 with binfmt_misc for the run of 32-bit Wine, and removes
# it after. Usage: binfmt-i386.sh register|remove|ensure MARK   (as root)
# ensure registers it only where no enabled entry is there, and then makes
# the file MARK, which says that a test line made it.
# For a kernel that runs no 32-bit program itself (scripts/cross/x86-32.sh
# tells): Wine's 32-bit loader is one, started by Wine, not by us, so only
# binfmt_misc can put qemu in front of it. Where the kernel runs them, no
# entry is made: it would put qemu in front of the kernel's own loader.
set -euo pipefail
dir=/proc/sys/fs/binfmt_misc
entry=$dir/qemu-i386
# Marks that this script mounted binfmt_misc, so that remove unmounts it.
mark=/run/seqbench-binfmt-mounted
qemu=$(command -v qemu-i386-static || true)

case "${1:-}" in
    ensure)
        [[ -n ${2:-} ]] || { echo "usage: binfmt-i386.sh ensure MARK" >&2; exit 2; }
        if [[ -e $entry ]] && grep -qx enabled "$entry"; then exit 0; fi
        "$0" register
        touch "$2"
        ;;
    register)
        [[ -n $qemu ]] || { echo "binfmt-i386.sh: qemu-i386-static is not installed" >&2; exit 1; }
        if ((EUID != 0)); then
            echo "binfmt-i386.sh: registering qemu-i386 needs root: run as root: $0 register" >&2
            exit 1
        fi
        if [[ ! -e $dir/register ]]; then
            mount -t binfmt_misc binfmt_misc "$dir"
            touch "$mark"
        fi
        [[ -e $entry ]] && echo -1 >"$entry"
        # 32-bit little-endian x86 ELF, executable or shared object (qemu's
        # own magic and mask). F: the kernel opens qemu now, so it is found
        # from any mount namespace or root.
        magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
        mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
        echo ":qemu-i386:M::$magic:$mask:$qemu:F" >"$dir/register"
        echo "cross: qemu-i386 registered: $qemu" >&2
        ;;
    remove)
        [[ -e $entry ]] && echo -1 >"$entry"
        if [[ -e $mark ]]; then
            umount "$dir" || true
            rm -f "$mark"
        fi
        echo "cross: qemu-i386 removed" >&2
        ;;
    *) echo "usage: binfmt-i386.sh register|remove|ensure MARK" >&2; exit 2 ;;
esac
