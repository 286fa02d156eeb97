# What the statically linked program's packages hold beside it
# (SEQBENCH_STATIC, included by SeqbenchPackaging.cmake): a README that says
# what is inside the program and where the source of each part is, the
# licences of those parts, and CPack's settings of the RPM package.
# scripts/release makes the tarball from the same build tree.

# The architecture by the names of the tarball (as `uname -m` says them,
# armhf for 32-bit ARM with hard float) and of RPM, and the oldest Linux
# kernel that glibc 2.36 supports there (the ABI tag it writes into the
# program, which tests/release_test.sh compares with this).
string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" _seqbench_processor)
if(_seqbench_processor MATCHES "^(x86_64|amd64)$")
  set(SEQBENCH_LINUX_ARCH x86_64)
  set(SEQBENCH_LINUX_KERNEL 3.2)
  set(SEQBENCH_RPM_ARCH x86_64)
  set(SEQBENCH_LINUX_MACHINES "x86_64")
elseif(_seqbench_processor MATCHES "^i[3-6]86$")
  set(SEQBENCH_LINUX_ARCH i686)
  set(SEQBENCH_LINUX_KERNEL 3.2)
  set(SEQBENCH_RPM_ARCH i686)
  set(SEQBENCH_LINUX_MACHINES "i686 (a processor with SSE2; an x86_64 kernel with 32-bit support runs it too)")
elseif(_seqbench_processor MATCHES "^(aarch64|arm64)$")
  set(SEQBENCH_LINUX_ARCH aarch64)
  set(SEQBENCH_LINUX_KERNEL 3.7)
  set(SEQBENCH_RPM_ARCH aarch64)
  set(SEQBENCH_LINUX_MACHINES "aarch64 (arm64)")
elseif(_seqbench_processor MATCHES "^arm")
  set(SEQBENCH_LINUX_ARCH armhf)
  set(SEQBENCH_LINUX_KERNEL 3.2)
  set(SEQBENCH_RPM_ARCH armv7hl)
  set(SEQBENCH_LINUX_MACHINES "armv7l or armv8l (32-bit ARM with hard float, ARMv7 and later)")
elseif(_seqbench_processor STREQUAL "riscv64")
  set(SEQBENCH_LINUX_ARCH riscv64)
  set(SEQBENCH_LINUX_KERNEL 4.15)
  set(SEQBENCH_RPM_ARCH riscv64)
  set(SEQBENCH_LINUX_MACHINES "riscv64")
else()
  message(FATAL_ERROR "SEQBENCH_STATIC: no release name for the processor '${CMAKE_SYSTEM_PROCESSOR}'")
endif()

# Sets `out` to a line naming the Debian package that holds the static
# library `library` of this compiler, its version and its source package,
# or to what is known without dpkg; `out`_SOURCE and `out`_VERSION to that
# source package and the binary package's version (empty without dpkg).
function(seqbench_static_part out library)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${library}
                  OUTPUT_VARIABLE _path OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  get_filename_component(_path "${_path}" REALPATH)
  find_program(SEQBENCH_DPKG_QUERY dpkg-query)
  set(_package "")
  if(SEQBENCH_DPKG_QUERY)
    execute_process(COMMAND ${SEQBENCH_DPKG_QUERY} -S ${_path}
                    OUTPUT_VARIABLE _owner OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    string(REGEX REPLACE ":.*" "" _package "${_owner}")
  endif()
  if(_package STREQUAL "")
    message(WARNING "no Debian package holds ${_path}: the README cannot name the source of ${library}")
    set(${out} "${library}: ${_path} of the build machine" PARENT_SCOPE)
    set(${out}_SOURCE "" PARENT_SCOPE)
    set(${out}_VERSION "" PARENT_SCOPE)
    return()
  endif()
  execute_process(COMMAND ${SEQBENCH_DPKG_QUERY} -W "-f=\${Version} \${source:Package} \${source:Version}"
                          ${_package}
                  OUTPUT_VARIABLE _about OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(_about UNIX_COMMAND "${_about}")
  list(GET _about 0 _version)
  list(GET _about 1 _source)
  list(GET _about 2 _source_version)
  set(${out} "${library} of the Debian package ${_package} ${_version}\n      (source package ${_source} ${_source_version})"
      PARENT_SCOPE)
  set(${out}_SOURCE ${_source} PARENT_SCOPE)
  set(${out}_VERSION ${_version} PARENT_SCOPE)
endfunction()
seqbench_static_part(SEQBENCH_STATIC_LIBC libc.a)
seqbench_static_part(SEQBENCH_STATIC_LIBSTDCXX libstdc++.a)
seqbench_static_part(SEQBENCH_STATIC_LIBGCC libgcc.a)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpfullversion
                OUTPUT_VARIABLE SEQBENCH_GCC_VERSION OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCH "^[0-9]+\\.[0-9]+" SEQBENCH_GLIBC_VERSION "${SEQBENCH_STATIC_LIBC_VERSION}")
# The release's glibc source is Debian's glibc-source, of the version of
# Debian's own libc6-dev. A cross compiler's C library is built by another
# source package (cross-toolchain-base) from a glibc-source of its own
# version, which may be older: the README says which.
if(SEQBENCH_STATIC_LIBC_SOURCE STREQUAL "glibc")
  set(SEQBENCH_GLIBC_SOURCE_NOTE "It is the source of the C library in this program.")
elseif(SEQBENCH_STATIC_LIBC_SOURCE STREQUAL "")
  set(SEQBENCH_GLIBC_SOURCE_NOTE "This program's C library is the build machine's own: see its source there.")
else()
  string(REGEX REPLACE "cross[0-9]*$" "" _seqbench_glibc_debian "${SEQBENCH_STATIC_LIBC_VERSION}")
  set(SEQBENCH_GLIBC_SOURCE_NOTE
"This program's C library is Debian's cross build, made by the source
  package ${SEQBENCH_STATIC_LIBC_SOURCE} from glibc-source ${_seqbench_glibc_debian}: the same upstream glibc
  with Debian's changes up to that version (see debian/changelog there),
  https://snapshot.debian.org/package/glibc/${_seqbench_glibc_debian}/")
endif()

configure_file(${_seqbench_packaging}/linux/README.in ${_seqbench_out}/README @ONLY)
install(FILES ${_seqbench_out}/README DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The chart tool started by the interpreter's path, as RPM systems want it
# (/usr/bin/python3 is where their python3 package puts it); the tarball's
# (scripts/release) keeps /usr/bin/env python3, which finds it wherever it is.
set(_seqbench_plot_interpreter /usr/bin/python3)
# The licences: the program's own, and the texts of those of the C library
# and of GCC's runtime libraries, which the program carries code of.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${_seqbench_packaging}/licenses/LGPL-2.1
              ${_seqbench_packaging}/licenses/GPL-3 ${_seqbench_packaging}/licenses/GCC-exception-3.1
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/licenses/seqbench)

# The RPM changelog's newest entry is this version, release 1.
file(STRINGS ${_seqbench_packaging}/rpm/changelog.in _seqbench_rpm_changelog_top LIMIT_COUNT 1)
if(NOT _seqbench_rpm_changelog_top MATCHES " - ${PROJECT_VERSION}-1$")
  message(FATAL_ERROR "packaging/rpm/changelog.in: the newest entry is not version "
                      "${PROJECT_VERSION}-1: '${_seqbench_rpm_changelog_top}'")
endif()
configure_file(${_seqbench_packaging}/rpm/changelog.in ${_seqbench_out}/rpm-changelog @ONLY)
set(CPACK_GENERATOR RPM)
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_ARCHITECTURE ${SEQBENCH_RPM_ARCH})
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_LICENSE "MIT AND LGPL-2.1-or-later AND GPL-3.0-or-later WITH GCC-exception-3.1")
set(CPACK_RPM_PACKAGE_GROUP "Applications/System")
file(READ ${_seqbench_packaging}/debian/description CPACK_RPM_PACKAGE_DESCRIPTION)
# Directories that the file system's own package owns on RPM systems.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/man /usr/share/man/man1 /usr/share/licenses)
set(CPACK_RPM_CHANGELOG_FILE ${_seqbench_out}/rpm-changelog)
# The program needs nothing; seqbench-plot needs Python 3. rpm's own
# dependency generators stay off: they would add /usr/bin/python3 by the
# interpreter line, a file name that not every distribution provides.
set(CPACK_RPM_PACKAGE_AUTOREQ OFF)
set(CPACK_RPM_PACKAGE_REQUIRES python3)
set(CPACK_RPM_USER_FILELIST
    "%license /usr/share/licenses/seqbench/LICENSE" "%license /usr/share/licenses/seqbench/LGPL-2.1"
    "%license /usr/share/licenses/seqbench/GPL-3" "%license /usr/share/licenses/seqbench/GCC-exception-3.1"
    "%doc /usr/share/doc/seqbench/README")
# The same bytes from the same commit (scripts/release sets
# SOURCE_DATE_EPOCH): the build time in the header is that time, the build
# host a fixed name. Every file's time is that time too: rpm's clamp alone
# lowers only the times after it, and a file of a checkout made before the
# commit (LICENSE) would keep its own. The step after %install is that
# alone: rpm's own (brp-strip and the others, with the build machine's
# strip) would work on programs CPack has stripped already, for another
# machine perhaps. No /usr/lib/.build-id links, which would tie the
# package to a build id. (CPack keeps the build root's path free of
# spaces, and its quotes would not survive into the rpmbuild recipe it
# writes.) gzip in the payload, which every rpm reads (rpm 4.18's default,
# zstd, older ones cannot).
set(CPACK_RPM_SPEC_MORE_DEFINE
"%define packager ${SEQBENCH_MAINTAINER}
%define _buildhost reproducible
%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1
%define __spec_install_post [ -z $SOURCE_DATE_EPOCH ] || find $RPM_BUILD_ROOT -exec touch -h -d @$SOURCE_DATE_EPOCH {} +
%define _binary_payload w9.gzdio
%define _build_id_links none")
