# CLI11 parses the programs' command lines: header-only, from Debian's
# libcli11-dev. The mingw build takes the same headers through a directory
# that holds them alone, so that no other header of the build machine's
# system comes with them.
add_library(pxr_cli11 INTERFACE)
if(CMAKE_CROSSCOMPILING)
  find_path(PXR_CLI11_INCLUDE_DIR CLI/CLI.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT PXR_CLI11_INCLUDE_DIR)
    message(FATAL_ERROR "CLI11 not found: install libcli11-dev (scripts/deps)")
  endif()
  set(pxr_cli11_only ${CMAKE_BINARY_DIR}/cli11-headers)
  file(MAKE_DIRECTORY ${pxr_cli11_only})
  if(NOT EXISTS ${pxr_cli11_only}/CLI)
    file(CREATE_LINK ${PXR_CLI11_INCLUDE_DIR}/CLI ${pxr_cli11_only}/CLI SYMBOLIC)
  endif()
  target_include_directories(pxr_cli11 SYSTEM INTERFACE ${pxr_cli11_only})
else()
  find_package(CLI11 CONFIG REQUIRED)
  target_link_libraries(pxr_cli11 INTERFACE CLI11::CLI11)
endif()
