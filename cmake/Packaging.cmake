# SPDX-FileCopyrightText: The velctl authors
#
# SPDX-License-Identifier: Apache-2.0

# Install rules and packages of velctl: the stripped binary, the completion
# scripts of bash, zsh and fish and the manual page, all written at build time
# by the built binary itself (its hidden `completion` and `man` commands).
# A cross-built binary runs through CMAKE_CROSSCOMPILING_EMULATOR
# (cmake/toolchains/).
include(GNUInstallDirs)

set(VELCTL_SHIP_DIR ${PROJECT_BINARY_DIR}/ship)
set(velctl_ship_files)
foreach(item "completion;bash;velctl.bash" "completion;zsh;_velctl" "completion;fish;velctl.fish" "man;;velctl.1")
  list(GET item 0 command)
  list(GET item 1 argument)
  list(GET item 2 file)
  add_custom_command(
    OUTPUT ${VELCTL_SHIP_DIR}/${file}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VELCTL_SHIP_DIR}
    COMMAND ${CMAKE_COMMAND} "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}" "-DPROGRAM=$<TARGET_FILE:velctl>"
            "-DARGS=${command};${argument}"
            -DOUTPUT=${VELCTL_SHIP_DIR}/${file} -P ${PROJECT_SOURCE_DIR}/cmake/RunToFile.cmake
    DEPENDS velctl ${PROJECT_SOURCE_DIR}/cmake/RunToFile.cmake
    COMMENT "Writing ${file}"
    VERBATIM)
  list(APPEND velctl_ship_files ${VELCTL_SHIP_DIR}/${file})
endforeach()
# The page installed compressed, as the manual's readers expect: no name and no
# time in the header, so the same page gives the same bytes.
add_custom_command(
  OUTPUT ${VELCTL_SHIP_DIR}/velctl.1.gz
  COMMAND gzip -9nkf ${VELCTL_SHIP_DIR}/velctl.1
  DEPENDS ${VELCTL_SHIP_DIR}/velctl.1
  COMMENT "Compressing velctl.1"
  VERBATIM)
list(APPEND velctl_ship_files ${VELCTL_SHIP_DIR}/velctl.1.gz)
add_custom_target(velctl_ship_files ALL DEPENDS ${velctl_ship_files})

install(TARGETS velctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The installed binary is always stripped (the build keeps its symbols for
# debugging and the start-up tools).
install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/velctl\" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR \"strip failed: \${status}\")
endif()")
install(FILES ${VELCTL_SHIP_DIR}/velctl.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME velctl)
install(FILES ${VELCTL_SHIP_DIR}/_velctl DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES ${VELCTL_SHIP_DIR}/velctl.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
install(FILES ${VELCTL_SHIP_DIR}/velctl.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The licence, the third-party notices, the machine-readable copyright file and
# the changelog, under share/doc/velctl. The notices and the bill of materials
# are written from the build's record of what went into the installed binary
# (cmake/bill_of_materials.py), once the build is over: the record is the link
# map and the build tool's dependency log, which the build itself is writing.
set(VELCTL_DOC_DIR ${VELCTL_SHIP_DIR}/doc)
install(CODE "execute_process(COMMAND \"${Python3_EXECUTABLE}\" \"${PROJECT_SOURCE_DIR}/cmake/bill_of_materials.py\"
                \"${PROJECT_BINARY_DIR}\" \"$<TARGET_FILE:velctl>\" \"${VELCTL_DOC_DIR}\" \"${VELCTL_VERSION}\"
                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/velctl\"
              RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR \"the third-party notices could not be written: \${status}\")
endif()")
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${VELCTL_DOC_DIR}/copyright ${VELCTL_DOC_DIR}/THIRD-PARTY-NOTICES
              ${VELCTL_DOC_DIR}/changelog.gz ${VELCTL_DOC_DIR}/velctl.spdx.json
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# What lintian is told to accept, and why (the file says). A position-independent
# static program is an ELF file of the shared-object type with no library to
# need, which lintian takes for a shared library without dependencies.
if("pie" IN_LIST VELCTL_HARDENING)
  set(VELCTL_LINTIAN_STATIC_TAG shared-library-lacks-prerequisites)
  set(VELCTL_LINTIAN_STATIC_REASON "linked -static-pie, it is an ELF file of the shared-object type
# that needs no library, which lintian takes for a shared library without dependencies.")
else()
  set(VELCTL_LINTIAN_STATIC_TAG statically-linked-binary)
  set(VELCTL_LINTIAN_STATIC_REASON "statically linked, as said above.")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/lintian-overrides.in ${VELCTL_SHIP_DIR}/lintian-overrides @ONLY)
install(FILES ${VELCTL_SHIP_DIR}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME velctl)

# `cmake --build BUILD --target package`: velctl_<version>_<arch>.deb and a
# .tar.gz of the same tree under /usr.
string(REGEX REPLACE "^v" "" VELCTL_PACKAGE_VERSION "${VELCTL_VERSION}")
# The Debian name of the target's architecture (a cross-build packages for its
# target, not for the machine that builds).
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(VELCTL_PACKAGE_ARCH amd64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  set(VELCTL_PACKAGE_ARCH arm64)
else()
  message(FATAL_ERROR "no Debian architecture known for ${CMAKE_SYSTEM_PROCESSOR}")
endif()
set(CPACK_PACKAGE_NAME velctl)
set(CPACK_PACKAGE_VERSION ${VELCTL_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR "Velmora")
set(CPACK_PACKAGE_CONTACT "Velmora <support@velmora.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line controller of Velmora clusters")
# Lines of at most 80 characters: CPack indents each as Debian's control file
# wants, after the summary.
set(CPACK_PACKAGE_DESCRIPTION "velctl prepares access to Velmora clusters on Kubernetes or Docker Swarm,
pushes their static configuration, manages their resources and backs up,
restores and recovers them. One statically linked program.")
set(CPACK_PACKAGE_HOMEPAGE_URL ${VELCTL_DOCS_URL})
set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_FILE_NAME velctl_${VELCTL_PACKAGE_VERSION}_${VELCTL_PACKAGE_ARCH})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${VELCTL_PACKAGE_ARCH})
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
# The binary is static: the package depends on nothing (no shlibdeps, which
# would also read the binary with the host's tools).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "")
include(CPack)
