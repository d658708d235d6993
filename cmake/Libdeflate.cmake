# libdeflate deflates the PNG writer's strips: Debian's libdeflate-dev on
# Linux, its static library, so that a run that writes no PNG maps no more
# than the few pages it uses (packaging/debian/copyright carries its notice);
# for mingw, which Debian ships no build of, the library's own C sources
# from Debian's source package of the same version (scripts/deps fetches
# and unpacks it into build/deps), built here as a static library, so that
# pxr.exe deflates to the same bytes as pxr.
set(PXR_LIBDEFLATE_VERSION 1.14)
if(CMAKE_CROSSCOMPILING)
  set(PXR_LIBDEFLATE_SOURCE ${CMAKE_SOURCE_DIR}/build/deps/libdeflate-${PXR_LIBDEFLATE_VERSION}
    CACHE PATH "libdeflate's sources, unpacked from Debian's source package (scripts/deps)")
  if(NOT EXISTS ${PXR_LIBDEFLATE_SOURCE}/libdeflate.h)
    message(FATAL_ERROR "libdeflate's sources are not in ${PXR_LIBDEFLATE_SOURCE}: run scripts/deps")
  endif()
  file(GLOB pxr_libdeflate_sources ${PXR_LIBDEFLATE_SOURCE}/lib/*.c ${PXR_LIBDEFLATE_SOURCE}/lib/x86/*.c)
  add_library(pxr_libdeflate STATIC ${pxr_libdeflate_sources})
  target_include_directories(pxr_libdeflate SYSTEM PUBLIC ${PXR_LIBDEFLATE_SOURCE})
  # Built as its own makefile builds it; its warnings are not ours.
  target_compile_options(pxr_libdeflate PRIVATE -O2 -w)
else()
  find_path(PXR_LIBDEFLATE_INCLUDE_DIR libdeflate.h)
  find_library(PXR_LIBDEFLATE_ARCHIVE libdeflate.a)
  if(NOT PXR_LIBDEFLATE_INCLUDE_DIR OR NOT PXR_LIBDEFLATE_ARCHIVE)
    message(FATAL_ERROR "libdeflate not found: install libdeflate-dev (scripts/deps)")
  endif()
  add_library(pxr_libdeflate INTERFACE)
  target_include_directories(pxr_libdeflate SYSTEM INTERFACE ${PXR_LIBDEFLATE_INCLUDE_DIR})
  target_link_libraries(pxr_libdeflate INTERFACE ${PXR_LIBDEFLATE_ARCHIVE})
endif()
