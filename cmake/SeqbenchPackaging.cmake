# What the packages hold beside the program, and CPack's settings: a Debian
# package on Linux, an RPM package of the static program (SEQBENCH_STATIC:
# cmake/SeqbenchStatic.cmake), a ZIP file on Windows (`cpack` in the build
# tree).

# Whoever publishes a package names themselves here; the default is no
# address at all, so that a package made without it says so.
set(SEQBENCH_MAINTAINER_PLACEHOLDER "seqbench developers <seqbench@example.invalid>")
set(SEQBENCH_MAINTAINER "${SEQBENCH_MAINTAINER_PLACEHOLDER}" CACHE STRING
    "Maintainer of the Debian package: \"Name <address>\"")
if(NOT SEQBENCH_MAINTAINER MATCHES "^[^<>]*[^<> ] <[^<>@ ]+@[^<>@ ]+\\.[^<>@ ]+>$")
  message(FATAL_ERROR "SEQBENCH_MAINTAINER must be \"Name <user@host.domain>\", not \"${SEQBENCH_MAINTAINER}\"")
endif()

# Sets `out` to the Debian architecture of the program's target, as
# dpkg-architecture names the compiler's GNU triplet (arm-linux-gnueabihf is
# armhf): CPack alone would name the build machine's, amd64 for every cross
# build. Without dpkg-architecture, `out` is left unset (CPack's guess).
function(seqbench_debian_architecture out)
  find_program(SEQBENCH_DPKG_ARCHITECTURE dpkg-architecture)
  if(NOT SEQBENCH_DPKG_ARCHITECTURE)
    if(CMAKE_CROSSCOMPILING)
      message(WARNING "dpkg-architecture (dpkg-dev) is not installed: "
                      "cpack would label this cross build's package with the build machine's architecture")
    endif()
    return()
  endif()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine
                  OUTPUT_VARIABLE _triplet OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  # Its warning that the triplet is not the host's compiler's is expected.
  execute_process(COMMAND ${SEQBENCH_DPKG_ARCHITECTURE} -t ${_triplet} -qDEB_HOST_ARCH
                  OUTPUT_VARIABLE _arch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                  RESULT_VARIABLE _status)
  if(NOT _status EQUAL 0 OR _arch STREQUAL "")
    message(FATAL_ERROR "dpkg-architecture knows no Debian architecture for '${_triplet}'")
  endif()
  set(${out} ${_arch} PARENT_SCOPE)
endfunction()

set(_seqbench_packaging ${PROJECT_SOURCE_DIR}/packaging)
set(_seqbench_out ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${_seqbench_out})

# The copyright line and the terms of LICENSE, for the files made from it.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE _seqbench_license)
if(NOT _seqbench_license MATCHES "Copyright \\(c\\) ([^\n]+)\n")
  message(FATAL_ERROR "LICENSE has no line 'Copyright (c) YEAR HOLDER'")
endif()
set(SEQBENCH_COPYRIGHT ${CMAKE_MATCH_1})
string(FIND "${_seqbench_license}" "Permission is hereby granted" _seqbench_terms_start)
if(_seqbench_terms_start LESS 0)
  message(FATAL_ERROR "LICENSE is not the MIT licence this file expects")
endif()
string(SUBSTRING "${_seqbench_license}" ${_seqbench_terms_start} -1 _seqbench_terms)

# The files Debian policy asks for in /usr/share/doc/seqbench beside the
# manual pages: the copyright file in the machine-readable format (LICENSE's
# terms as the licence's text, a line of "." between paragraphs) and the
# changelog of this native package, whose newest entry is this version.
macro(seqbench_debian_files)
  string(STRIP "${_seqbench_terms}" _seqbench_terms)
  string(REPLACE "\n\n" "\n.\n" _seqbench_terms "${_seqbench_terms}")
  string(REPLACE "\n" "\n " SEQBENCH_LICENSE_TERMS " ${_seqbench_terms}")
  configure_file(${_seqbench_packaging}/debian/copyright.in ${_seqbench_out}/copyright @ONLY)

  file(STRINGS ${_seqbench_packaging}/debian/changelog.in _seqbench_changelog_top LIMIT_COUNT 1)
  if(NOT _seqbench_changelog_top MATCHES "^seqbench \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "packaging/debian/changelog.in: the newest entry is not version "
                        "${PROJECT_VERSION}: '${_seqbench_changelog_top}'")
  endif()
  configure_file(${_seqbench_packaging}/debian/changelog.in ${_seqbench_out}/changelog @ONLY)
  list(APPEND _seqbench_gz_sources "${_seqbench_out}/changelog|changelog")
endmacro()

if(WIN32)
  # A ZIP file: seqbench.exe, README.txt and LICENSE.txt with Windows line ends.
  string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" _seqbench_processor)
  if(_seqbench_processor MATCHES "^(x86_64|amd64)$")
    set(SEQBENCH_WINDOWS_ARCH x86_64)
    set(SEQBENCH_WINDOWS_BUILD "the build for 64-bit Windows (x86-64)")
  elseif(_seqbench_processor MATCHES "^(i[3-6]86|x86)$")
    set(SEQBENCH_WINDOWS_ARCH i686)
    set(SEQBENCH_WINDOWS_BUILD "the build for 32-bit Windows (x86), which runs on 64-bit Windows too")
  else()
    set(SEQBENCH_WINDOWS_ARCH ${_seqbench_processor})
    set(SEQBENCH_WINDOWS_BUILD "the build for Windows on ${_seqbench_processor}")
  endif()
  configure_file(${_seqbench_packaging}/windows/README.txt.in ${_seqbench_out}/README.txt
                 @ONLY NEWLINE_STYLE CRLF)
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${_seqbench_out}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${_seqbench_out}/README.txt ${_seqbench_out}/LICENSE.txt DESTINATION .)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME seqbench-${PROJECT_VERSION}-windows-${SEQBENCH_WINDOWS_ARCH})
else()
  find_program(SEQBENCH_GZIP gzip REQUIRED)
  set(_seqbench_gz_sources "${PROJECT_SOURCE_DIR}/man/seqbench.1|seqbench.1"
                           "${PROJECT_SOURCE_DIR}/man/seqbench-plot.1|seqbench-plot.1")
  if(SEQBENCH_STATIC)
    include(${CMAKE_CURRENT_LIST_DIR}/SeqbenchStatic.cmake)
  else()
    seqbench_debian_files()
  endif()

  # Each file copied beside the build tree's other outputs, then compressed
  # as Debian policy wants a manual page (gzip -9n: no name, no time stamp).
  set(_seqbench_gzipped)
  foreach(_seqbench_pair IN LISTS _seqbench_gz_sources)
    string(REPLACE "|" ";" _seqbench_pair "${_seqbench_pair}")
    list(GET _seqbench_pair 0 _seqbench_source)
    list(GET _seqbench_pair 1 _seqbench_name)
    set(_seqbench_copy ${_seqbench_out}/gz/${_seqbench_name})
    add_custom_command(OUTPUT ${_seqbench_copy}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_seqbench_out}/gz
      COMMAND ${CMAKE_COMMAND} -E copy ${_seqbench_source} ${_seqbench_copy}
      COMMAND ${SEQBENCH_GZIP} -9nf ${_seqbench_copy}
      DEPENDS ${_seqbench_source}
      COMMENT "Compressing ${_seqbench_name}"
      VERBATIM)
    list(APPEND _seqbench_gzipped ${_seqbench_copy}.gz)
  endforeach()
  add_custom_target(seqbench_gzipped ALL DEPENDS ${_seqbench_gzipped})

  # The chart tool beside the program, under a name of its own: the package
  # tools/seqbench_plot made one file that Python runs, a ZIP archive after
  # the interpreter's line (tools/make_zipapp.py: the same bytes from any
  # checkout). It needs Python 3 and nothing beyond its standard library.
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  if(NOT _seqbench_plot_interpreter)
    set(_seqbench_plot_interpreter "/usr/bin/env python3")
  endif()
  file(GLOB _seqbench_plot_modules CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/seqbench_plot/*.py)
  set(_seqbench_plot_program ${_seqbench_out}/seqbench-plot)
  add_custom_command(OUTPUT ${_seqbench_plot_program}
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/make_zipapp.py
            ${PROJECT_SOURCE_DIR}/tools/seqbench_plot ${_seqbench_plot_program} ${_seqbench_plot_interpreter}
    DEPENDS ${PROJECT_SOURCE_DIR}/tools/make_zipapp.py ${_seqbench_plot_modules}
    COMMENT "Making seqbench-plot, the chart tool in one file"
    VERBATIM)
  add_custom_target(seqbench_plot ALL DEPENDS ${_seqbench_plot_program})
  install(PROGRAMS ${_seqbench_plot_program} DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${_seqbench_out}/gz/seqbench.1.gz ${_seqbench_out}/gz/seqbench-plot.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  if(NOT SEQBENCH_STATIC)
    install(FILES ${_seqbench_out}/copyright ${_seqbench_out}/gz/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DOCDIR})

    set(CPACK_GENERATOR DEB)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    seqbench_debian_architecture(CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
    set(CPACK_DEBIAN_PACKAGE_SECTION utils)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # seqbench-plot's interpreter; dpkg-shlibdeps adds the program's libraries.
    set(CPACK_DEBIAN_PACKAGE_DEPENDS python3)
  endif()
  file(READ ${_seqbench_packaging}/debian/description CPACK_PACKAGE_DESCRIPTION)
endif()

set(CPACK_PACKAGE_NAME seqbench)
set(CPACK_PACKAGE_VENDOR "the seqbench developers")
set(CPACK_PACKAGE_CONTACT "${SEQBENCH_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
include(CPack)
