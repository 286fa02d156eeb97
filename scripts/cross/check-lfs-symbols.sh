#!/usr/bin/env bash
# Checks that a 32-bit Linux binary uses the 64-bit file calls, so that it can
# pass the 2 GiB mark. Under qemu-user every file is large to the host, so a
# build without _FILE_OFFSET_BITS=64 would still pass its tests there: this
# looks at what the binary links instead. Usage: check-lfs-symbols.sh BINARY...
set -euo pipefail

# Calls that take or return a file offset or size: each of them must be
# linked in its 64-bit form.
required=(open64 fstat64 ftruncate64)
offset_calls=(open openat creat fopen freopen fstat stat lstat fstatat ftruncate truncate
              lseek pread pwrite fseeko ftello fcntl posix_fallocate mmap)

status=0
(($# > 0)) || { echo "usage: check-lfs-symbols.sh BINARY..." >&2; exit 2; }
for bin in "$@"; do
    if [[ "$(od -An -tx1 -j4 -N1 "$bin" | tr -d ' ')" != 01 ]]; then
        echo "$bin: not a 32-bit ELF file" >&2
        status=1
        continue
    fi
    # Names without their version suffix: open64@GLIBC_2.1 -> open64.
    mapfile -t linked < <(nm -D --undefined-only "$bin" | awk '{print $NF}' | sed 's/@.*//' | sort -u)
    for sym in "${required[@]}"; do
        if ! printf '%s\n' "${linked[@]}" | grep -qx "$sym"; then
            echo "$bin: missing $sym" >&2
            status=1
        fi
    done
    for sym in "${offset_calls[@]}"; do
        if printf '%s\n' "${linked[@]}" | grep -qx "$sym"; then
            echo "$bin: links $sym, the 32-bit offset form (build with _FILE_OFFSET_BITS=64)" >&2
            status=1
        fi
    done
    ((status == 0)) && echo "$bin: 64-bit file calls: $(printf '%s\n' "${linked[@]}" | grep -E '64$' | tr '\n' ' ')"
done
exit "$status"
