# sifterly_man_page(PAGE): PAGE (a roff source beside the calling
# CMakeLists.txt) with the version filled in, compressed as man-db and Debian
# expect it, and installed into section 1.
find_program(GZIP_PROGRAM gzip REQUIRED)

function(sifterly_man_page page)
  set(filled "${CMAKE_CURRENT_BINARY_DIR}/${page}")
  configure_file("${CMAKE_CURRENT_SOURCE_DIR}/${page}" "${filled}" @ONLY)
  # -n: no name or time stamp, so that the same source gives the same file.
  add_custom_command(OUTPUT "${filled}.gz"
    COMMAND "${GZIP_PROGRAM}" -9 -n -c "${filled}" > "${filled}.gz"
    DEPENDS "${filled}"
    VERBATIM)
  add_custom_target("man_${page}" ALL DEPENDS "${filled}.gz")
  install(FILES "${filled}.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
endfunction()
