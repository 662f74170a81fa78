# Host build: the Win32-free payload format code, the packer and, with
# BUILD_TESTING, their tests and the test tools.
find_package(CLI11 REQUIRED)
find_package(Threads REQUIRED)

# libzstd with its worker threads, built by scripts/setup.sh from the source
# of the Windows packer's library, and linked statically: the packer then
# writes the Windows packer's frames whatever libzstd the machine has, and
# needs no library but the C library. zstd_headers for the format code, which
# links no zstd of its own.
set(ONEFILE_DEPS ${CMAKE_SOURCE_DIR}/build/deps CACHE PATH "The dependencies that scripts/setup.sh built")
add_library(zstd_headers INTERFACE IMPORTED)
set_target_properties(zstd_headers PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${ONEFILE_DEPS}/zstd/include)
add_library(zstd_workers_static STATIC IMPORTED)
set_target_properties(zstd_workers_static PROPERTIES
  IMPORTED_LOCATION ${ONEFILE_DEPS}/zstd/host-mt/libzstd.a
  INTERFACE_LINK_LIBRARIES "zstd_headers;Threads::Threads")

add_subdirectory(format)
add_subdirectory(packer)

if(BUILD_TESTING)
  find_package(GTest REQUIRED)
  add_subdirectory(tests/host)
  add_subdirectory(tests/tools)
  add_subdirectory(tests/fuzz)
  add_subdirectory(tests/install)
endif()
include(cmake/install.cmake)
