# `cpack -G DEB` in a build directory makes sifterly_VERSION_ARCH.deb from
# what `cmake --install` puts in place: both programs, the desktop entry, the
# icon, the man pages and the completion. The libraries it needs are found by
# dpkg-shlibdeps from the programs themselves; the display plugins and GMime,
# loaded at run time, are named.
set(SIFTERLY_PACKAGE_MAINTAINER "Sifterly developers <sifterly@localhost>" CACHE STRING
    "The Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME sifterly)
set(CPACK_PACKAGE_VENDOR "Sifterly")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "split a mailbox into one .eml file per message")
set(CPACK_PACKAGE_DESCRIPTION
    "Sifterly splits a mailbox file into one .eml file per message: a window (sifterly) and a command-line splitter (sifterly-split), which also reads pipes and gzip, bzip2, xz and zstd mailboxes.")
set(CPACK_PACKAGE_CONTACT "${SIFTERLY_PACKAGE_MAINTAINER}")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The display plugins are loaded at run time, so no library names them; without
# them the window cannot start (an install without Recommends would lack them).
# GMime too is loaded only when sifterly-split reads headers.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libgmime-3.0-0 (>= 3.2)")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS bash-completion)
include(CPack)

# Debian policy: every package carries its copyright file.
install(FILES "${CMAKE_CURRENT_LIST_DIR}/copyright"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/sifterly")
