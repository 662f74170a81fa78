# Host build: the Win32-free payload format code, the packer and, with
# BUILD_TESTING, their tests and the test tools.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
find_package(CLI11 REQUIRED)

add_subdirectory(payload/format)
add_subdirectory(packer)

if(BUILD_TESTING)
  find_package(GTest REQUIRED)
  add_subdirectory(tests/host)
  add_subdirectory(tests/tools)
  add_subdirectory(tests/fuzz)
  add_subdirectory(tests/install)
endif()
include(cmake/install.cmake)
