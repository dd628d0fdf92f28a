# `cpack -G DEB` in a build directory makes sifterly_VERSION_ARCH.deb from
# what `cmake --install` puts in place: both programs, the desktop entry, the
# icon, the man pages and the completion. The libraries it needs are found by
# dpkg-shlibdeps from the programs themselves; the display plugins and GMime,
# loaded at run time, are named.
set(SIFTERLY_PACKAGE_MAINTAINER
    "Sifterly maintainers <maintainers@users.noreply.c-seed-eb111c14.example>" CACHE STRING
    "The Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME sifterly)
set(CPACK_PACKAGE_VENDOR "Sifterly")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "split a mailbox into one .eml file per message")
# The extended description as the control file holds it: lines of at most 80
# characters, which CPack indents by one blank.
set(CPACK_PACKAGE_DESCRIPTION [=[
Sifterly writes each message of a mailbox file, byte for byte, to a file
of its own: a mailbox whose messages begin with 'From Windows', or an mbox
file as mail programs, list archives and git format-patch write it.
.
It comes as a window (sifterly) and as a command-line splitter
(sifterly-split), which also reads pipes and gzip, bzip2, xz and zstd
mailboxes, names files from their headers, gives them the messages' dates
and writes an index of them.]=])
set(CPACK_PACKAGE_CONTACT "${SIFTERLY_PACKAGE_MAINTAINER}")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The display plugins are loaded at run time, so no library names them; without
# them the window cannot start (an install without Recommends would lack them).
# GMime too is loaded only when sifterly-split reads headers, and libarchive
# when it meets an archive.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libgmime-3.0-0 (>= 3.2), libarchive13")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS bash-completion)
include(CPack)

# Debian policy: every package carries its copyright file and its changelog,
# compressed the reproducible way.
install(FILES "${CMAKE_CURRENT_LIST_DIR}/copyright"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/sifterly")
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/changelog" changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^sifterly \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "cmake/changelog begins with \"${changelog_top}\", "
                      "not with an entry for version ${PROJECT_VERSION}")
endif()
find_program(GZIP_PROGRAM gzip REQUIRED)
add_custom_command(
  OUTPUT "${PROJECT_BINARY_DIR}/changelog.gz"
  COMMAND "${GZIP_PROGRAM}" -9nc "${CMAKE_CURRENT_LIST_DIR}/changelog"
          > "${PROJECT_BINARY_DIR}/changelog.gz"
  DEPENDS "${CMAKE_CURRENT_LIST_DIR}/changelog"
  VERBATIM)
add_custom_target(changelog ALL DEPENDS "${PROJECT_BINARY_DIR}/changelog.gz")
install(FILES "${PROJECT_BINARY_DIR}/changelog.gz"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/sifterly")
# The window's own description line is a text it must show as it stands.
install(FILES "${CMAKE_CURRENT_LIST_DIR}/lintian-overrides"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/lintian/overrides" RENAME sifterly)
