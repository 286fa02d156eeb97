#!/usr/bin/env bash
# Makes the release files with scripts/release into a fresh folder and
# checks each of them: SHA256SUMS; each Debian package (its fields, the
# dependencies computed for its architecture, its files, the ELF machine of
# its program, the 64-bit file calls of a 32-bit one, lintian when it is
# installed) and one whole run of its program, under qemu-user where it is
# foreign; each Windows ZIP file (its files, line ends, the machine and
# DLLs of its .exe); each tarball of the static program (its files, the
# ELF machine, no interpreter and no shared library, the 64-bit file calls
# of a 32-bit one) and whole runs of its program in an empty root and in a
# busybox root; each RPM package (its architecture, Requires, files,
# rpmlint) and a whole run of its program; the source archive against HEAD,
# the C library's source beside it; and one run of the .exe from the x86-64
# ZIP file under 64-bit Wine.
# Usage: release_test.sh   (the Wine prefix of scripts/cross/wine-prefix.sh 64
# must exist and its server run: scripts/cross/wineserver.sh start 64)
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
# Room for the files and for one whole run (tests/room.py says where).
base=$(python3 "$(dirname "$0")/room.py" 3422552064 "$$") || exit 1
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
static_arches=(x86_64 i686 aarch64 armhf riscv64)
statics=()
for arch in "${static_arches[@]}"; do statics+=("seqbench-$version-linux-$arch.tar.gz"); done
rpm_arches=(x86_64 i686 aarch64 armv7hl)
rpms=()
for arch in "${rpm_arches[@]}"; do rpms+=("seqbench-$version-1.$arch.rpm"); done
glibc_source=glibc-source-$(dpkg-query -W -f='${Version}' glibc-source).tar.gz
# The names of the files in the release folder, one a line.
made() { find "$out" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort; }
diff <(printf '%s\n' SHA256SUMS "${debs[@]}" "${zips[@]}" "$tarball" "${statics[@]}" "${rpms[@]}" "$glibc_source" |
       sort) <(made) >&2 ||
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

# The static programs. Per architecture: readelf's name of the machine, and
# what runs a program of it here (a 64-bit kernel without the 32-bit x86
# calls cannot start an i686 program itself): qemu-user, which needs
# nothing from the target either.
declare -A static_machine=([x86_64]="Advanced Micro Devices X86-64" [i686]="Intel 80386"
                           [aarch64]=AArch64 [armhf]=ARM [riscv64]=RISC-V)
declare -A static_runner=([x86_64]="" [i686]=qemu-i386-static [aarch64]=qemu-aarch64-static
                          [armhf]=qemu-arm-static [riscv64]=qemu-riscv64-static)
declare -A rpm_static_arch=([x86_64]=x86_64 [i686]=i686 [aarch64]=aarch64 [armv7hl]=armhf)
build_root=${SEQBENCH_RELEASE_BUILD:-$src/build/dist}

# The build ID that the linker wrote into an ELF file (stripping keeps it).
build_id() { readelf -n "$1" | sed -n 's/^ *Build ID: *//p'; }

# Checks the static program $2 of architecture $3, named $1 in messages:
# its machine, no interpreter (PT_INTERP) and no shared library (NEEDED)
# to load, and for a 32-bit one the 64-bit file calls, by the link map of
# the build tree it came from (a static program has no dynamic symbols).
check_static_program() {
    local name=$1 program=$2 arch=$3 header segments dynamic tree=$build_root/static-linux-$3
    header=$(readelf -h "$program")
    machine=$(sed -n 's/^ *Machine: *//p' <<<"$header")
    [[ $machine == "${static_machine[$arch]}" ]] ||
        fail "$name: the program's machine is '$machine', not '${static_machine[$arch]}'"
    if [[ $arch == armhf ]]; then
        grep -q 'Flags:.*hard-float ABI' <<<"$header" || fail "$name: the program is not of the hard-float ABI"
    fi
    # readelf's output taken whole before grep looks at it: a grep -q that
    # stopped reading a pipe early would end readelf with SIGPIPE, and under
    # pipefail the "!" would turn a match into a pass.
    segments=$(readelf -lW "$program")
    ! grep -q '^ *INTERP ' <<<"$segments" ||
        fail "$name: the program names an interpreter: $(readelf -p .interp "$program" 2>&1 | tr -s ' \n' ' ')"
    dynamic=$(readelf -dW "$program")
    ! grep -q '(NEEDED)' <<<"$dynamic" ||
        fail "$name: the program needs shared libraries: $(grep '(NEEDED)' <<<"$dynamic" | tr -s ' \n' ' ')"
    if [[ $arch == i686 || $arch == armhf ]]; then
        [[ "$(build_id "$program")" == "$(build_id "$tree/seqbench")" ]] ||
            fail "$name: the program is not the one of $tree, whose link map tells its file calls"
        "$src/scripts/cross/check-lfs-symbols.sh" --map "$tree/seqbench.map" >/dev/null || fail "$name: 32-bit file calls"
    fi
}

# A command run by chroot in root folder $2 with the file-size limit of
# run_once, as one whole run: exit 0, 22 lines, and deleteme left empty in
# the root's folder $3. Usage: chroot_once NAME ROOT DIR COMMAND...
chroot_once() {
    local name=$1 root=$2 dir=$2/$3 status=0 lines
    shift 3
    (ulimit -f 3276864 && trap "" XFSZ && chroot "$root" "$@" >"$work/stdout" 2>"$work/stderr") || status=$?
    ((status == 0)) || { cat "$work/stderr" >&2; fail "$name exited with $status"; }
    lines=$(wc -l <"$work/stdout")
    ((lines == 22)) || { cat "$work/stdout" >&2; fail "$name printed $lines lines, not 22"; }
    [[ -f $dir/deleteme && ! -s $dir/deleteme ]] || fail "$name did not leave deleteme empty"
    rm -rf "$root"
}

# The static program $2 of architecture $3 run whole twice: in an empty
# root, a folder holding the program alone (and qemu-user, itself static,
# for a foreign one), started in that root's top folder; and in a busybox
# root, as the shell of a NAS or a router has: Debian's static busybox and
# its commands in /bin, the program in /usr/bin, started by the shell by its
# name in /data.
run_static() {
    local name=$1 program=$2 arch=$3 root=$work/root runner=${static_runner[$3]} command=()
    mkdir "$root"
    cp "$program" "$root/seqbench"
    command=(/seqbench)
    if [[ -n $runner ]]; then
        cp "$(command -v "$runner")" "$root/qemu"
        command=(/qemu /seqbench)
    fi
    chroot_once "$name in an empty root" "$root" . "${command[@]}"

    mkdir -p "$root/bin" "$root/usr/bin" "$root/data"
    cp "$(command -v busybox)" "$root/bin/busybox"
    chroot "$root" /bin/busybox --install -s /bin
    cp "$program" "$root/usr/bin/seqbench"
    command=(seqbench)
    if [[ -n $runner ]]; then
        cp "$(command -v "$runner")" "$root/usr/bin/qemu"
        command=(qemu /usr/bin/seqbench)
    fi
    chroot_once "$name in a busybox root" "$root" data \
        /bin/sh -c 'PATH=/bin:/usr/bin && cd /data && exec "$@"' sh "${command[@]}"
}

# The plain-text manual $2 of tarball $1, for a system with busybox's more
# and no man: plain ASCII (no backspace of overstruck bold, no terminal
# escape, no tab), no line wider than 80 columns, and the sections of
# man/seqbench.1, in its order, each a heading of its own.
check_text_manual() {
    local name=$1 text=$2 wide
    if LC_ALL=C grep -q $'[\b\e]' "$text"; then
        fail "$name: seqbench.txt holds backspaces or escapes, not plain text: $(LC_ALL=C grep -m1 $'[\b\e]' "$text" | od -c | head -n 2)"
    fi
    if LC_ALL=C grep -q '[^ -~]' "$text"; then
        fail "$name: seqbench.txt holds bytes beside printable ASCII: $(LC_ALL=C grep -m1 '[^ -~]' "$text" | od -c | head -n 2)"
    fi
    wide=$(awk 'length > 80 { print FNR ": " length " columns"; exit }' "$text")
    [[ -z $wide ]] || fail "$name: seqbench.txt has a line wider than 80 columns, line $wide"
    diff <(sed -n 's/^\.SH *//p' "$src/man/seqbench.1" | tr -d '"') <(grep -E '^[A-Z][A-Z ]*$' "$text") >&2 ||
        fail "$name: seqbench.txt's headings are not the sections of man/seqbench.1 (above: < the page, > the text)"
}

# The line of README $2 that checks tarball $1 against SHA256SUMS, run in
# the release folder by busybox's shell with busybox's grep and sha256sum
# alone (no --ignore-missing there): it must say the tarball is OK, and
# fail on a SHA256SUMS whose line for it is wrong.
check_checksum_line() {
    local name=$1 readme=$2 line bin=$work/busybox-bin said status=0
    line=$(grep -E "^ +grep .*SHA256SUMS *\| *sha256sum " "$readme" | sed "s/^ *//") ||
        fail "$name: README has no line that checks the tarball with sha256sum -c -"
    if [[ ! -d $bin ]]; then
        mkdir "$bin"
        busybox --install -s "$bin"
    fi
    said=$(cd "$out" && PATH=$bin "$bin/sh" -c "$line" 2>&1) || status=$?
    [[ $status == 0 && $said == "$name: OK" ]] ||
        fail "$name: README's line '$line' under busybox exited $status and said '$said', not '$name: OK'"
    mkdir -p "$work/sums-wrong"
    ln -sf "$out/$name" "$work/sums-wrong/$name"
    sed "s/^[0-9a-f]\{64\}  $name\$/$(printf '0%.0s' {1..64})  $name/" "$out/SHA256SUMS" >"$work/sums-wrong/SHA256SUMS"
    status=0
    said=$(cd "$work/sums-wrong" && PATH=$bin "$bin/sh" -c "$line" 2>&1) || status=$?
    ((status != 0)) || fail "$name: README's line '$line' under busybox passed a wrong checksum: '$said'"
}

# Each tarball: one folder named as the file, with the program, the chart
# tool, their manual pages, the program's manual as plain text, the README
# of this architecture and the licences of the program and of the
# libraries it carries.
if ((EUID != 0)); then
    echo "release_test: not root: the static programs' runs in an empty root and a busybox root are skipped (chroot needs root)" >&2
fi
for arch in "${static_arches[@]}"; do
    file=seqbench-$version-linux-$arch.tar.gz
    top=${file%.tar.gz}
    diff <(printf "$top/%s\n" GCC-exception-3.1 GPL-3 LGPL-2.1 LICENSE README seqbench seqbench-plot \
                              seqbench-plot.1 seqbench.1 seqbench.txt) \
         <(tar -tzf "$out/$file" | grep -v '/$' | sort) >&2 ||
        fail "$file holds other files than expected (above: < expected, > in the file)"
    listing=$(tar -tvzf "$out/$file" --numeric-owner)
    grep -v "^-r[w-]xr-xr-x 0/0 .*/seqbench\(-plot\)\?$\|^-rw-r--r-- 0/0 \|^drwxr-xr-x 0/0 " <<<"$listing" >&2 &&
        fail "$file: entries of other modes or owners than root's (above)"
    mkdir "$work/static-$arch"
    tar -xzf "$out/$file" -C "$work/static-$arch"
    dir=$work/static-$arch/$top
    diff "$src/LICENSE" "$dir/LICENSE" >&2 || fail "$file: LICENSE is not LICENSE"
    title=$(head -n1 "$dir/README")
    [[ $title == "seqbench $version for Linux ($arch), statically linked" ]] || fail "$file: README's title is '$title'"
    grep -q "libc.a of the Debian package" "$dir/README" || fail "$file: README does not name the C library's package"
    # The oldest kernel README names is the one the C library wrote into the
    # program's ABI tag (3.7.0 and the like).
    kernel=$(readelf -n "$dir/seqbench" | sed -n 's/^ *OS: Linux, ABI: \([0-9.]*\)$/\1/p' | sed 's/\.0$//')
    if [[ -z $kernel ]] || ! grep -qF "of version $kernel or later" "$dir/README"; then
        fail "$file: README does not name the kernel of the program's ABI tag, Linux '$kernel'"
    fi
    check_text_manual "$file" "$dir/seqbench.txt"
    check_checksum_line "$file" "$dir/README"
    check_static_program "$file" "$dir/seqbench" "$arch"
    if ((EUID == 0)); then run_static "the program of $file" "$dir/seqbench" "$arch"; fi
done

# Each RPM package: its architecture; its Requires python3 alone (beside
# rpm's own rpmlib() features), the static program needing nothing; its
# files; rpmlint with the project's settings, no error and only the
# warnings README explains; its program, the tarball's, run whole.
for arch in "${rpm_arches[@]}"; do
    rpm=seqbench-$version-1.$arch.rpm
    value=$(rpm -qp --qf '%{NAME} %{VERSION} %{ARCH} %{PACKAGER}' "$out/$rpm" 2>/dev/null)
    [[ $value == "seqbench $version $arch $maintainer" ]] ||
        fail "$rpm: name, version, architecture and packager are '$value', not 'seqbench $version $arch $maintainer'"
    requires=$(rpm -qp --requires "$out/$rpm" 2>/dev/null | grep -v '^rpmlib(' | tr '\n' ' ')
    [[ $requires == "python3 " ]] || fail "$rpm: Requires is '$requires', not python3 alone"
    diff <(printf '%s\n' /usr/bin/seqbench /usr/bin/seqbench-plot /usr/share/doc/seqbench \
                         /usr/share/doc/seqbench/README /usr/share/licenses/seqbench \
                         /usr/share/licenses/seqbench/{GCC-exception-3.1,GPL-3,LGPL-2.1,LICENSE} \
                         /usr/share/man/man1/seqbench{-plot,}.1.gz) \
         <(rpm -qlp "$out/$rpm" 2>/dev/null) >&2 ||
        fail "$rpm holds other files than expected (above: < expected, > in the package)"
    # Those warnings stay, each for its reason (README, Release files): no
    # address of the project to name yet; rpmlint 2.4 matching a program's
    # name against the section of each manual page, not its name; no
    # position-independent static program with 32-bit ARM's C library.
    findings=$(rpmlint -c "$src/packaging/rpm/rpmlint.toml" "$out/$rpm" 2>&1) ||
        fail "rpmlint found errors in $rpm:"$'\n'"$findings"
    unexplained=$(grep -E '^seqbench[^ ]*: [EW]: ' <<<"$findings" |
                  grep -vE ': W: (no-url-tag|no-manual-page-for-binary seqbench(-plot)?)$' |
                  { if [[ $arch == armv7hl ]]; then grep -vE ': W: position-independent-executable-suggested /usr/bin/seqbench$'; else cat; fi; } || true)
    [[ -z $unexplained ]] || fail "rpmlint on $rpm:"$'\n'"$unexplained"

    mkdir "$work/rpm-$arch"
    (cd "$work/rpm-$arch" && rpm2cpio "$out/$rpm" | cpio -idm --quiet) || fail "$rpm: rpm2cpio | cpio failed"
    head -n1 "$work/rpm-$arch/usr/bin/seqbench-plot" | grep -qx '#!/usr/bin/python3' ||
        fail "$rpm: seqbench-plot is not started by /usr/bin/python3"
    static_arch=${rpm_static_arch[$arch]}
    program=$work/rpm-$arch/usr/bin/seqbench
    check_static_program "$rpm" "$program" "$static_arch"
    runner=${static_runner[$static_arch]}
    run_once "the program of $rpm" ${runner:+"$runner"} "$program"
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
    # advapi32.dll: the owner of the scratch file and the process token's.
    others=$(grep -vx -e kernel32.dll -e msvcrt.dll -e advapi32.dll <<<"$dlls" | tr '\n' ' ' || true)
    [[ -z $others ]] || fail "$zip: seqbench.exe needs DLLs beside the system's: $others"
done

# The source archive: HEAD's files, each under seqbench-VERSION/, and HEAD's id.
diff <(git -C "$src" ls-tree -r --name-only HEAD | sed "s|^|seqbench-$version/|" | sort) \
     <(tar -tzf "$out/$tarball" | grep -v '/$' | sort) >&2 ||
    fail "$tarball is not HEAD's files under seqbench-$version/ (above: < HEAD, > archive)"
commit=$(gzip -dc "$out/$tarball" | git get-tar-commit-id) || true
[[ $commit == "$(git -C "$src" rev-parse HEAD)" ]] || fail "$tarball is not of HEAD but of '$commit'"

# The C library's source: Debian's glibc-source, the upstream tarball and
# Debian's changes, in a folder named as the file.
glibc_top=${glibc_source%.tar.gz}
diff <(cd /usr/src/glibc && find . -type f | sed "s|^\.|$glibc_top|" | sort) \
     <(tar -tzf "$out/$glibc_source" | grep -v '/$' | sort) >&2 ||
    fail "$glibc_source is not /usr/src/glibc of glibc-source (above: < package, > archive)"

# The program from the x86-64 ZIP file, once, in a fresh directory.
run_once "seqbench.exe from the ZIP file" \
    "$src/scripts/cross/wine-run.sh" 64 "$work/x86_64/seqbench-$version-windows-x86_64/seqbench.exe"
echo "release files checked: $(made | tr '\n' ' ')"
