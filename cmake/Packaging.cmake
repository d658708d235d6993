# The release packages, made by CPack from what cmake --install puts in
# place (scripts/package runs it): on Linux Debian packages by audience,
# each of some install components, for a tree configured with the prefix
# /usr; with mingw-w64 a zip of the flat Windows tree. All are named with
# the project's version. Each Debian package has a summary of its own, so
# there is no CPACK_PACKAGE_DESCRIPTION_SUMMARY for CPack to put first.
set(CPACK_PACKAGE_NAME pxr)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The pxr contributors")
set(CPACK_PACKAGE_CONTACT "The pxr contributors <pxr@example.org>")
set(CPACK_RESOURCE_FILE_README ${CMAKE_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
# Every component in the one zip.
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)

install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${PXR_DOC_INSTALL_DIR} COMPONENT doc)
# The manual beside it, as the README's links find it: its pages and
# pictures in docs/, and the benchmarks' record with its chart in bench/.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${PXR_DOC_INSTALL_DIR}/docs COMPONENT doc
        FILES_MATCHING PATTERN "*.md" PATTERN "*.png" PATTERN "*.svg")
install(FILES ${CMAKE_SOURCE_DIR}/bench/RESULTS.md ${CMAKE_SOURCE_DIR}/bench/RESULTS.svg
        DESTINATION ${PXR_DOC_INSTALL_DIR}/bench COMPONENT doc)

if(WIN32)
  # Windows users' own short note: installing and the usage with Windows paths.
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/windows/README-Windows.txt DESTINATION ${PXR_DOC_INSTALL_DIR}
    COMPONENT doc)
  set(CPACK_GENERATOR ZIP)
  # pxr-1.0.0-win64.zip, unpacking into a folder of the same name.
  set(CPACK_PACKAGE_FILE_NAME pxr-${PROJECT_VERSION}-win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    message(STATUS "Packaging: the Debian packages want CMAKE_INSTALL_PREFIX=/usr (it is ${CMAKE_INSTALL_PREFIX})")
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
  set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The libraries each package's binaries need (libpng, libstdc++, libgimp,
  # gdk-pixbuf, Qt, ...) come from dpkg-shlibdeps; the rest is declared.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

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

  # Packages by audience, each of the install components that serve it and
  # depending only on what they need: pxr (the converter, the plug-in with
  # its file library, the MIME type, the README) pulls in no GIMP, Python,
  # gdk-pixbuf or Qt library; each of the others adds one host of the
  # plug-in, which it takes from pxr of the same version. No package has
  # maintainer scripts: Debian's triggers on the folders of MIME types and
  # gdk-pixbuf loaders rebuild those caches when a package puts files there.
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
  set(pxr_same_version "pxr (= ${PROJECT_VERSION})")

  # pxr_deb(GROUP PACKAGE COMPONENTS SUMMARY DESCRIPTION): the package
  # PACKAGE of the components, with its copyright and changelog (in the
  # first of them).
  # (DESCRIPTION may come in pieces, one per line.)
  function(pxr_deb group package components summary)
    string(CONCAT description ${ARGN})
    foreach(component IN LISTS components)
      string(TOUPPER ${component} upper)
      set(CPACK_COMPONENT_${upper}_GROUP ${group} PARENT_SCOPE)
    endforeach()
    list(GET components 0 first)
    install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/copyright ${pxr_changelog_gz}
      DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${first})
    string(TOUPPER ${group} upper)
    set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package} PARENT_SCOPE)
    set(CPACK_DEBIAN_${upper}_FILE_NAME ${package}_${PROJECT_VERSION}_${pxr_deb_arch}.deb PARENT_SCOPE)
    set(CPACK_DEBIAN_${upper}_DESCRIPTION "${summary}\n${description}" PARENT_SCOPE)
  endfunction()

  pxr_deb(pxr pxr "doc;pxr;plugin" "Pixar raster pictures: converter and image-format plug-in"
    "The Pixar plug-in opens and saves pictures in the Pixar raster format\n"
    "(8 or 12 bits, plain or packet-encoded, any tiling) for hosts that load\n"
    "image-format plug-ins. pxr, built on it, converts pictures between the\n"
    "Pixar, PNG, OpenEXR and Netpbm formats (PAM, PGM, PPM and PNM; PBM\n"
    "bitmaps are read only), checks that they decode whole and describes\n"
    "them. With the MIME type image/x-pixar, desktops tell Pixar files by\n"
    "their first bytes.")
  # pxr loads nettle for --digest only (it links no nettle), so dpkg-shlibdeps
  # cannot see it: its shlibs line, declared.
  set(CPACK_DEBIAN_PXR_PACKAGE_DEPENDS "libnettle8")
  if(TARGET file-pxr)
    pxr_deb(gimp gimp-plugin-pxr gimp "GIMP plug-in for Pixar raster pictures"
      "file-pxr lets GIMP 2.10 open and export pictures in the Pixar raster\n"
      "format, through the Pixar plug-in of the package pxr.")
    set(CPACK_DEBIAN_GIMP_PACKAGE_DEPENDS "${pxr_same_version}")
    set(CPACK_DEBIAN_GIMP_PACKAGE_ENHANCES "gimp")
  endif()
  if(PXR_PYTHON)
    pxr_deb(python python3-pxr python "Python package for Pixar raster pictures"
      "The Python package pxr reads and writes pictures in the Pixar raster\n"
      "format as numpy arrays, through the Pixar plug-in of the package pxr,\n"
      "and lets Pillow open and save them.")
    math(EXPR pxr_python_after "${Python_VERSION_MINOR} + 1")
    string(JOIN ", " CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "${pxr_same_version}"
      "python3 (>= ${Python_VERSION_MAJOR}.${Python_VERSION_MINOR}~)"
      "python3 (<< ${Python_VERSION_MAJOR}.${pxr_python_after})"
      "python3-numpy")
    set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-pil")
    set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  endif()
  if(TARGET pixbufloader-pxr)
    pxr_deb(pixbuf gdk-pixbuf-loader-pxr pixbuf "gdk-pixbuf loader for Pixar raster pictures"
      "Image viewers, file choosers and every program that opens pictures\n"
      "through gdk-pixbuf open Pixar raster pictures with this loader, and\n"
      "file managers draw their thumbnails through gdk-pixbuf-thumbnailer. It\n"
      "reads them through the Pixar plug-in of the package pxr.")
    set(CPACK_DEBIAN_PIXBUF_PACKAGE_DEPENDS "${pxr_same_version}")
    # The thumbnailer entry runs gdk-pixbuf-thumbnailer where it is there.
    set(CPACK_DEBIAN_PIXBUF_PACKAGE_RECOMMENDS "libgdk-pixbuf2.0-bin")
  endif()
  if(TARGET pxr_qt_imageformat)
    pxr_deb(qt qt5-image-formats-plugin-pxr qt "Qt 5 image-format plug-in for Pixar raster pictures"
      "Qt 5 programs open and save Pixar raster pictures with this plug-in\n"
      "(QImage, QImageReader and QImageWriter, format pxr), through the\n"
      "Pixar plug-in of the package pxr.")
    set(CPACK_DEBIAN_QT_PACKAGE_DEPENDS "${pxr_same_version}")
  endif()
  # A component of no package here becomes a package of its own, which
  # scripts/package and the packages' tests refuse: none is left out unseen.
endif()

include(CPack)
