# The release packages, made by CPack from what cmake --install puts in
# place (scripts/package runs it): on Linux a Debian package of every
# component, for a tree configured with the prefix /usr; with mingw-w64 a
# zip of the flat Windows tree. Both are named with the project's version.
set(CPACK_PACKAGE_NAME pxr)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The pxr contributors")
set(CPACK_PACKAGE_CONTACT "The pxr contributors <pxr@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Pixar raster pictures for image editors, GIMP and Python")
set(CPACK_RESOURCE_FILE_README ${CMAKE_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
# Every component in the one package.
set(CPACK_DEB_COMPONENT_INSTALL OFF)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)

install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${PXR_DOC_INSTALL_DIR} COMPONENT doc)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  # pxr-1.0.0-win64.zip, unpacking into a folder of the same name.
  set(CPACK_PACKAGE_FILE_NAME pxr-${PROJECT_VERSION}-win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    message(STATUS "Packaging: the Debian package wants CMAKE_INSTALL_PREFIX=/usr (it is ${CMAKE_INSTALL_PREFIX})")
  endif()
  # The MIME type, with pxr: every desktop then tells Pixar files by their
  # first bytes and their name. Installed by hand (no DESTDIR, as a package
  # stages its files), the prefix's MIME database is brought up to date.
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/mime/pxr.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
          COMPONENT pxr)
  find_program(PXR_UPDATE_MIME_DATABASE update-mime-database)
  if(PXR_UPDATE_MIME_DATABASE)
    install(CODE "
      if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
        execute_process(COMMAND [[${PXR_UPDATE_MIME_DATABASE}]] \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/mime\")
      endif()" COMPONENT pxr)
  endif()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE pxr_deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE pxr_dpkg_failed)
  if(pxr_dpkg_failed OR pxr_deb_arch STREQUAL "")
    set(pxr_deb_arch amd64)
  endif()
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${pxr_deb_arch})
  set(CPACK_DEBIAN_FILE_NAME pxr_${PROJECT_VERSION}_${pxr_deb_arch}.deb)
  set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Under the summary line, CPACK_PACKAGE_DESCRIPTION_SUMMARY.
  string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "The Pixar plug-in opens and saves pictures in the Pixar raster format\n"
    "(8 or 12 bits, plain or packet-encoded, any tiling) for hosts that load\n"
    "image-format plug-ins. Built on it: pxr, a converter between Pixar, PNG,\n"
    "PAM, PGM and PPM files that also describes Pixar files; file-pxr, a\n"
    "GIMP 2.10 plug-in that opens and exports Pixar files; and the Python\n"
    "package pxr, which reads and writes them as numpy arrays and lets\n"
    "Pillow open and save them.")
  # The libraries the binaries need (libpng, libstdc++, libgimp, ...) come
  # from dpkg-shlibdeps; what Python loads is declared.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(pxr_deb_depends)
  if(PXR_PYTHON)
    math(EXPR pxr_python_after "${Python_VERSION_MINOR} + 1")
    list(APPEND pxr_deb_depends
      "python3 (>= ${Python_VERSION_MAJOR}.${Python_VERSION_MINOR}~)"
      "python3 (<< ${Python_VERSION_MAJOR}.${pxr_python_after})"
      "python3-numpy")
    set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-pil")
  endif()
  list(JOIN pxr_deb_depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
  if(TARGET file-pxr)
    set(CPACK_DEBIAN_PACKAGE_ENHANCES "gimp")
  endif()

  # What Debian asks of every package's documentation: the copyright and a
  # changelog whose latest entry is this version, compressed as policy says.
  file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/debian/changelog pxr_changelog_top LIMIT_COUNT 1)
  if(NOT pxr_changelog_top MATCHES "^pxr \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "packaging/debian/changelog starts with '${pxr_changelog_top}': "
                        "add an entry for version ${PROJECT_VERSION} at its top")
  endif()
  set(pxr_changelog_gz ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
  add_custom_command(OUTPUT ${pxr_changelog_gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
    COMMAND gzip -9 -n -c ${CMAKE_SOURCE_DIR}/packaging/debian/changelog > ${pxr_changelog_gz}
    DEPENDS ${CMAKE_SOURCE_DIR}/packaging/debian/changelog VERBATIM)
  add_custom_target(pxr_changelog ALL DEPENDS ${pxr_changelog_gz})
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/copyright ${pxr_changelog_gz}
    DESTINATION ${PXR_DOC_INSTALL_DIR} COMPONENT doc)
endif()

include(CPack)
