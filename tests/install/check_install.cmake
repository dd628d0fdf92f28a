# Installs the build in BUILD_DIR into PREFIX and checks what landed there.
# Run with cmake -P; HAS_WINDOW tells whether the window program was built.
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${PREFIX}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install into ${PREFIX} failed (${result}):\n${output}")
endif()

set(entry "${PREFIX}/share/applications/sifterly.desktop")
set(expected
  bin/sifterly-split
  share/man/man1/sifterly-split.1.gz
  share/bash-completion/completions/sifterly-split
  share/applications/sifterly.desktop
  share/icons/hicolor/scalable/apps/sifterly.svg
  share/doc/sifterly/copyright
  share/doc/sifterly/changelog.gz)
if(HAS_WINDOW)
  list(APPEND expected bin/sifterly share/man/man1/sifterly.1.gz)
endif()
foreach(file IN LISTS expected)
  if(NOT EXISTS "${PREFIX}/${file}")
    message(SEND_ERROR "not installed: ${file}")
  endif()
endforeach()

# The installed programs run from their new place.
execute_process(
  COMMAND "${PREFIX}/bin/sifterly-split" --version
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(SEND_ERROR "installed sifterly-split --version failed (${result}):\n${output}")
endif()

# The entry must start the installed window program and name the installed icon.
# Read whole, since a list of lines would split "Categories=Network;Email;".
file(READ "${entry}" text)
set(text "\n${text}\n")
foreach(wanted
    "Type=Application"
    "Name=Sifterly"
    "Comment=Split a mailbox file into one EML file per message"
    "Keywords=mbox;mailbox;eml;email;split;extract;"
    "Exec=sifterly %F"
    "Icon=sifterly"
    "Terminal=false"
    "Categories=Network;Email;"
    "MimeType=application/mbox;application/gzip;application/x-bzip;application/x-bzip2;application/x-xz;application/zstd;application/x-tar;application/x-compressed-tar;application/x-bzip-compressed-tar;application/x-xz-compressed-tar;application/x-zstd-compressed-tar;application/zip;application/x-7z-compressed;")
  string(FIND "${text}" "\n${wanted}\n" at)
  if(at EQUAL -1)
    message(SEND_ERROR "${entry} lacks the line: ${wanted}")
  endif()
endforeach()

# Every kind the entry offers to open is one the system's MIME database
# knows, by its name or as an alias (bzip2's names differ between versions).
if(EXISTS /usr/share/mime/types AND EXISTS /usr/share/mime/aliases)
  file(STRINGS /usr/share/mime/types known)
  file(STRINGS /usr/share/mime/aliases aliases)
  foreach(line IN LISTS aliases)
    string(REGEX REPLACE " .*" "" alias "${line}")
    list(APPEND known "${alias}")
  endforeach()
  string(REGEX MATCH "\nMimeType=([^\n]*)\n" line "${text}")
  string(REPLACE ";" "\;" offered "${CMAKE_MATCH_1}")
  string(REPLACE "\;" ";" offered "${offered}")
  foreach(type IN LISTS offered)
    if(type AND NOT type IN_LIST known)
      message(SEND_ERROR "${entry} offers ${type}, which the MIME database does not know")
    endif()
  endforeach()
endif()

if(NOT DESKTOP_FILE_VALIDATE)
  message("SKIP: desktop-file-validate is not installed (Debian package desktop-file-utils)")
  return()
endif()
# Not even a hint: the categories are complete.
execute_process(
  COMMAND "${DESKTOP_FILE_VALIDATE}" "${entry}"
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(NOT result EQUAL 0 OR output MATCHES "(error|warning|hint):")
  message(SEND_ERROR "desktop-file-validate rejects ${entry}:\n${output}")
endif()
