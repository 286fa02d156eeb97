#!/usr/bin/env bash
# Makes the release files with scripts/release into a fresh folder and
# checks each of them: SHA256SUMS; each Debian package (its fields, the
# dependencies computed for its architecture, its files, the ELF machine of
# its program, the 64-bit file calls of a 32-bit one, lintian when it is
# installed) and one whole run of its program, under qemu-user where it is
# foreign; each Windows ZIP file (its files, line ends, the machine and
# DLLs of its .exe); the source archive against HEAD; and one run of the
# .exe from the x86-64 ZIP file under 64-bit Wine.
# Usage: release_test.sh   (the Wine prefix of scripts/cross/wine-prefix.sh 64
# must exist and its server run: scripts/cross/wineserver.sh start 64)
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
# Room for the files and for one whole run (tests/room.py says where).
base=$(python3 "$(dirname "$0")/room.py" 3422552064) || exit 1
work=$(mktemp -d "$base/seqbench-release.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "release_test: $*" >&2; exit 1; }

maintainer="Release Test <release-test@example.org>"
SEQBENCH_MAINTAINER=$maintainer "$src/scripts/release" --allow-dirty "$work/out" >/dev/null
out=$work/out
version=$(sed -n 's/^project(seqbench VERSION \([0-9.]*\) .*/\1/p' "$src/CMakeLists.txt")
[[ -n $version ]] || fail "no version in CMakeLists.txt's project()"

deb_arches=(amd64 i386 arm64 armhf)
debs=()
for arch in "${deb_arches[@]}"; do debs+=("seqbench_${version}_$arch.deb"); done
zips=("seqbench-$version-windows-x86_64.zip" "seqbench-$version-windows-i686.zip")
tarball=seqbench-$version.tar.gz
# The names of the files in the release folder, one a line.
made() { find "$out" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort; }
diff <(printf '%s\n' SHA256SUMS "${debs[@]}" "${zips[@]}" "$tarball" | sort) <(made) >&2 ||
    fail "the release folder holds other files than expected (above: < expected, > made)"

# SHA256SUMS: every other file, and their checksums right.
diff <(made | grep -vx SHA256SUMS) <(sed 's/^[0-9a-f]\{64\}  //' "$out/SHA256SUMS" | sort) >&2 ||
    fail "SHA256SUMS does not list every release file once (above: < files, > listed)"
(cd "$out" && sha256sum --check --strict --quiet SHA256SUMS) || fail "sha256sum -c SHA256SUMS failed"

# A program, run once in a fresh directory under a file-size limit just
# above the largest pass (1 KiB units): 22 lines and deleteme left empty.
# Usage: run_once NAME COMMAND...
run_once() {
    local name=$1 dir=$work/run-$1 status=0 lines
    shift
    mkdir "$dir"
    (cd "$dir" && ulimit -f 3276864 && trap "" XFSZ && "$@" >"$work/stdout" 2>"$work/stderr") || status=$?
    ((status == 0)) || { cat "$work/stderr" >&2; fail "$name exited with $status"; }
    lines=$(wc -l <"$work/stdout")
    ((lines == 22)) || { cat "$work/stdout" >&2; fail "$name printed $lines lines, not 22"; }
    [[ -f $dir/deleteme && ! -s $dir/deleteme ]] || fail "$name did not leave deleteme empty"
    rm -rf "$dir"
}

# Each Debian package. Per architecture: readelf's name of the program's
# machine, and what runs it here: qemu-user for a foreign one, which takes
# the loader and libraries from the target's own Debian packages (libc6:ARCH
# and the others of the release group of scripts/cross/install.sh), the
# packages its Depends names, as on a machine of that architecture.
declare -A elf_machine=([amd64]="Advanced Micro Devices X86-64" [i386]="Intel 80386"
                        [arm64]=AArch64 [armhf]=ARM)
declare -A runner=([amd64]="" [i386]=qemu-i386-static [arm64]=qemu-aarch64-static
                   [armhf]=qemu-arm-static)
for arch in "${deb_arches[@]}"; do
    deb=seqbench_${version}_$arch.deb
    for field in Package=seqbench Version="$version" Architecture="$arch" Maintainer="$maintainer"; do
        value=$(dpkg-deb -f "$out/$deb" "${field%%=*}")
        [[ $value == "${field#*=}" ]] || fail "$deb: ${field%%=*} is '$value', not '${field#*=}'"
    done
    # Computed by dpkg-shlibdeps from the target's own libraries: the C
    # library and the C++ runtime with their versions, no cross-compiler
    # package (libc6-armhf-cross); python3 before them, for the chart tool.
    depends=$(dpkg-deb -f "$out/$deb" Depends)
    grep -qE '^python3, libc6 \(>= [0-9.]+\), libgcc-s1 \(>= [0-9.]+\), libstdc\+\+6 \(>= [0-9.]+\)$' <<<"$depends" ||
        fail "$deb: Depends is '$depends', not python3 and libc6, libgcc-s1 and libstdc++6 with their versions"
    contents=$(dpkg-deb -c "$out/$deb")
    for file in usr/bin/seqbench usr/share/man/man1/seqbench.1.gz \
                usr/bin/seqbench-plot usr/share/man/man1/seqbench-plot.1.gz \
                usr/share/doc/seqbench/copyright usr/share/doc/seqbench/changelog.gz; do
        grep -q " ./$file\$" <<<"$contents" || fail "$deb: no /$file"
    done
    if command -v lintian >/dev/null; then
        findings=$(lintian --fail-on none "$out/$deb" 2>/dev/null) || fail "lintian failed on $deb"
        [[ -z $findings ]] || fail "lintian on $deb, maintainer '$maintainer':"$'\n'"$findings"
    fi

    dpkg-deb -x "$out/$deb" "$work/deb-$arch"
    program=$work/deb-$arch/usr/bin/seqbench
    header=$(readelf -h "$program")
    machine=$(sed -n 's/^ *Machine: *//p' <<<"$header")
    [[ $machine == "${elf_machine[$arch]}" ]] || fail "$deb: the program's machine is '$machine', not '${elf_machine[$arch]}'"
    if [[ $arch == armhf ]]; then
        grep -q 'Flags:.*hard-float ABI' <<<"$header" || fail "$deb: the program is not of the hard-float ABI"
    fi
    if [[ $arch == i386 || $arch == armhf ]]; then
        "$src/scripts/cross/check-lfs-symbols.sh" "$program" >/dev/null || fail "$deb: 32-bit file calls"
    fi
    if [[ -n ${runner[$arch]} ]]; then
        run_once "the program of $deb" "${runner[$arch]}" "$program"
    else
        run_once "the program of $deb" "$program"
    fi
done

# Text for Windows: CRLF at the end of every line, the last one too.
check_crlf() {
    local file=$1 name=$2
    [[ -s $file ]] || fail "$name is empty"
    if grep -qv $'\r$' "$file" || [[ "$(tail -c2 "$file" | od -An -tx1 | tr -d ' ')" != 0d0a ]]; then
        fail "$name: not every line ends with CRLF"
    fi
}

# Each ZIP file: one folder named as the file, holding the program, its
# README and the licence, each entry dated the commit's time; the .exe of the named machine, needing no DLL but
# the system's.
declare -A machine=([x86_64]=pei-x86-64 [i686]=pei-i386)
declare -A triplet=([x86_64]=x86_64-w64-mingw32 [i686]=i686-w64-mingw32)
for zip in "${zips[@]}"; do
    top=${zip%.zip}
    arch=${top##*-}
    diff <(printf '%s\n' "$top/LICENSE.txt" "$top/README.txt" "$top/seqbench.exe") \
         <(unzip -Z1 "$out/$zip" | grep -v '/$' | sort) >&2 ||
        fail "$zip holds other files than expected (above: < expected, > in the file)"
    # Nothing of the builder in the file: each entry dated the commit's time
    # in UTC, with no extra fields (CPack's carry the user and group ids).
    python3 - "$out/$zip" "$(git -C "$src" log -1 --format=%ct HEAD)" <<'PY' || fail "$zip: entries not as made from the commit alone (above)"
import sys, time, zipfile
stamp = time.gmtime(int(sys.argv[2]))[:6]
stamp = stamp[:5] + (stamp[5] // 2 * 2,)  # a ZIP entry's time is in steps of 2 s
with zipfile.ZipFile(sys.argv[1]) as archive:
    wrong = [f"{e.filename}: dated {e.date_time}, extra fields {e.extra.hex() or 'none'}"
             for e in archive.infolist() if e.date_time != stamp or e.extra]
print(*wrong, sep="\n", file=sys.stderr)
sys.exit(1 if wrong else 0)
PY
    unzip -q "$out/$zip" -d "$work/$arch"
    dir=$work/$arch/$top

    check_crlf "$dir/LICENSE.txt" "$zip: LICENSE.txt"
    diff "$src/LICENSE" <(tr -d '\r' <"$dir/LICENSE.txt") >&2 || fail "$zip: LICENSE.txt is not LICENSE"
    check_crlf "$dir/README.txt" "$zip: README.txt"
    title=$(head -n1 "$dir/README.txt" | tr -d '\r')
    [[ $title == "seqbench $version for Windows ($arch)" ]] ||
        fail "$zip: README.txt's title is '$title'"

    objdump=${triplet[$arch]}-objdump
    format=$("$objdump" -f "$dir/seqbench.exe" | sed -n 's/.*file format //p')
    [[ $format == "${machine[$arch]}" ]] || fail "$zip: seqbench.exe is $format, not ${machine[$arch]}"
    dlls=$("$objdump" -p "$dir/seqbench.exe" | sed -n 's/^\s*DLL Name: //p' | tr '[:upper:]' '[:lower:]' | sort -u)
    others=$(grep -vx -e kernel32.dll -e msvcrt.dll <<<"$dlls" | tr '\n' ' ' || true)
    [[ -z $others ]] || fail "$zip: seqbench.exe needs DLLs beside the system's: $others"
done

# The source archive: HEAD's files, each under seqbench-VERSION/, and HEAD's id.
diff <(git -C "$src" ls-tree -r --name-only HEAD | sed "s|^|seqbench-$version/|" | sort) \
     <(tar -tzf "$out/$tarball" | grep -v '/$' | sort) >&2 ||
    fail "$tarball is not HEAD's files under seqbench-$version/ (above: < HEAD, > archive)"
commit=$(gzip -dc "$out/$tarball" | git get-tar-commit-id) || true
[[ $commit == "$(git -C "$src" rev-parse HEAD)" ]] || fail "$tarball is not of HEAD but of '$commit'"

# The program from the x86-64 ZIP file, once, in a fresh directory.
run_once "seqbench.exe from the ZIP file" \
    "$src/scripts/cross/wine-run.sh" 64 "$work/x86_64/seqbench-$version-windows-x86_64/seqbench.exe"
echo "release files checked: $(made | tr '\n' ' ')"
