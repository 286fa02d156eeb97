#!/usr/bin/env bash
# Checks that a 32-bit Linux binary uses the 64-bit file calls, so that it can
# pass the 2 GiB mark. Under qemu-user every file is large to the host, so a
# build without _FILE_OFFSET_BITS=64 would still pass its tests there: this
# looks at what the binary links instead. Usage:
#   check-lfs-symbols.sh BINARY...     a dynamically linked program: its
#                                      undefined dynamic symbols
#   check-lfs-symbols.sh --map MAP...  a statically linked one, which has no
#                                      dynamic symbols: its link map with
#                                      cross references (ld -Map MAP --cref,
#                                      as SEQBENCH_STATIC writes seqbench.map)
#                                      says which symbols the program's own
#                                      objects and the C++ runtime take from
#                                      the C library
set -euo pipefail

# Calls that take or return a file offset or size: each of them must be
# linked in its 64-bit form.
required=(open64 fstat64 ftruncate64)
offset_calls=(open openat creat fopen freopen fstat stat lstat fstatat ftruncate truncate
              lseek pread pwrite fseeko ftello fcntl posix_fallocate mmap)

# The symbols that files outside the C library take from it, by the cross
# reference table of link map $1, one a line. Each entry there is the
# symbol and the file that defines it on one line, then each file that
# refers to it on a line of its own, indented; a member of libc.a referring
# to another is the C library's own business (glibc's own calls are to
# __open64_nocancel and the like), not the program's. Nor is the open of
# libstdc++'s std::random_device (random.o), which a static link takes in
# with the runtime's string and exception code whether or not the program
# asks for random numbers: it opens a device (/dev/urandom), never a file
# whose size could pass 2 GiB.
referenced_in_map() {
    awk '
        /^Cross Reference Table/ { table = 1; next }
        !table { next }
        /^[^ \t]/ { symbol = $1; next }
        /^[ \t]+[^ \t]/ && symbol != "" && $0 !~ /libc\.a\(/ &&
            !(symbol == "open" && $0 ~ /libstdc\+\+\.a\(random\.o\)/) { print symbol }
    ' "$1" | sort -u
}

# Checks that the list in `linked` holds each required call and no call of
# the 32-bit offset form; $1 names what is checked. grep reads the list from
# a string, not a pipe: under pipefail, a grep -q that stops at its first
# match ends printf's writing of a long list with SIGPIPE, and the match
# would count as none.
check_linked() {
    local name=$1 sym list
    list=$(printf '%s\n' "${linked[@]}")
    for sym in "${required[@]}"; do
        if ! grep -qxF -- "$sym" <<<"$list"; then
            echo "$name: missing $sym" >&2
            status=1
        fi
    done
    for sym in "${offset_calls[@]}"; do
        if grep -qxF -- "$sym" <<<"$list"; then
            echo "$name: links $sym, the 32-bit offset form (build with _FILE_OFFSET_BITS=64)" >&2
            status=1
        fi
    done
}

status=0
usage() { echo "usage: check-lfs-symbols.sh BINARY... | --map MAP..." >&2; exit 2; }
(($# > 0)) || usage
if [[ $1 == --map ]]; then
    shift
    (($# > 0)) || usage
    for map in "$@"; do
        if ! grep -q '^Cross Reference Table' "$map"; then
            echo "$map: not a link map with cross references (ld -Map FILE --cref)" >&2
            status=1
            continue
        fi
        mapfile -t linked < <(referenced_in_map "$map")
        before=$status
        check_linked "$map"
        ((status == before)) && echo "$map: 64-bit file calls: $(printf '%s\n' "${linked[@]}" | grep -E '64$' | tr '\n' ' ')"
    done
    exit "$status"
fi
for bin in "$@"; do
    if [[ "$(od -An -tx1 -j4 -N1 "$bin" | tr -d ' ')" != 01 ]]; then
        echo "$bin: not a 32-bit ELF file" >&2
        status=1
        continue
    fi
    if ! grep -q NEEDED <<<"$(readelf -d "$bin" 2>/dev/null)"; then
        echo "$bin: statically linked, no dynamic symbols to look at: check its link map (--map)" >&2
        status=1
        continue
    fi
    # Names without their version suffix: open64@GLIBC_2.1 -> open64.
    mapfile -t linked < <(nm -D --undefined-only "$bin" | awk '{print $NF}' | sed 's/@.*//' | sort -u)
    before=$status
    check_linked "$bin"
    ((status == before)) && echo "$bin: 64-bit file calls: $(printf '%s\n' "${linked[@]}" | grep -E '64$' | tr '\n' ' ')"
done
exit "$status"
