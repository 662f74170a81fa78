# Windows build: the launcher library, the launcher stub that the packer
# carries (linked from it once), the example application, and, with
# BUILD_TESTING, the test
# executables (run under Wine).
set(ONEFILE_LIB_DIR ${ONEFILE_OUTPUT_ROOT}/lib/onefile)
file(MAKE_DIRECTORY ${ONEFILE_LIB_DIR})

# Host tools that the build runs: the packer and the test payload writer.
get_filename_component(ONEFILE_HOST_BIN ${ONEFILE_PACK} DIRECTORY)
set(ONEFILE_MAKE_PAYLOAD ${ONEFILE_HOST_BIN}/onefile-make-payload)
# What a launcher that this tree packs depends on: the host packer, and the
# stub and the runner that it carries. CMake takes ${ONEFILE_PACK} for this
# tree's packer target of the same name (onefile-pack.exe), so a launcher
# would not be packed again when only the host packer changed: the stamp
# that the host build touches at each link of the packer (made here when it
# is missing) and the stub's and the runner's targets make it so.
set(ONEFILE_PACK_STAMP ${ONEFILE_HOST_BIN}/onefile-pack-host.stamp)
if(NOT EXISTS ${ONEFILE_PACK_STAMP})
  file(MAKE_DIRECTORY ${ONEFILE_HOST_BIN})
  file(TOUCH ${ONEFILE_PACK_STAMP})
endif()
set(ONEFILE_PACKED_INPUTS ${ONEFILE_PACK} ${ONEFILE_PACK_STAMP} onefile_stub onefile_runner)

# libzstd, cross-built from one source three times (scripts/setup.sh):
# zstd_static without threads for the tests, zstd_decoder_static (below) for
# the stub and the runner, zstd_workers_static with its worker threads for the
# packer. Code shared by them links zstd_headers.
add_library(zstd_headers INTERFACE IMPORTED)
set_target_properties(zstd_headers PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${ONEFILE_DEPS}/zstd/include)

add_library(zstd_static STATIC IMPORTED)
set_target_properties(zstd_static PROPERTIES
  IMPORTED_LOCATION ${ONEFILE_DEPS}/zstd/lib/libzstd.a
  INTERFACE_LINK_LIBRARIES zstd_headers)

# The decoder alone, for the images that every launcher carries (the stub and
# the program runner): built without the compressor, each function in a
# section of its own so that the link keeps only what the launcher calls. A
# target that sets ONEFILE_ZSTD_DECODER links it in place of zstd_static.
add_library(zstd_decoder_static STATIC IMPORTED)
set_target_properties(zstd_decoder_static PROPERTIES
  IMPORTED_LOCATION ${ONEFILE_DEPS}/zstd/lib-decoder/libzstd.a
  INTERFACE_LINK_LIBRARIES zstd_headers)

add_library(zstd_workers_static STATIC IMPORTED)
set_target_properties(zstd_workers_static PROPERTIES
  IMPORTED_LOCATION ${ONEFILE_DEPS}/zstd/lib-mt/libzstd.a
  INTERFACE_LINK_LIBRARIES zstd_headers)

# CLI11 is header-only: the host's headers (Debian libcli11-dev), copied so
# that the cross compiler sees them without the rest of /usr/include.
find_path(ONEFILE_CLI11_INCLUDE CLI/CLI.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(ONEFILE_CLI11_COPY ${CMAKE_BINARY_DIR}/cli11/include)
file(COPY ${ONEFILE_CLI11_INCLUDE}/CLI DESTINATION ${ONEFILE_CLI11_COPY})
add_library(CLI11::CLI11 INTERFACE IMPORTED)
set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${ONEFILE_CLI11_COPY}
                      INTERFACE_INCLUDE_DIRECTORIES ${ONEFILE_CLI11_COPY})

# Every executable is one file: the C++ runtime, libgcc and winpthread are
# linked in, so the import table names system DLLs only.
set(ONEFILE_WINDOWS_LINK -static)

# Each function in a section of its own, so that the images linked with
# --gc-sections (the stub, the runner) keep only what they reach. Not each
# object: for PE, GCC's -fdata-sections puts zero-initialised objects in
# sections of initialised data, written out in the file.
add_compile_options(-ffunction-sections)

add_subdirectory(format)
add_library(onefile_launcher STATIC)
target_compile_options(onefile_launcher PRIVATE ${ONEFILE_WARNINGS})
target_compile_definitions(onefile_launcher PUBLIC UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
target_include_directories(onefile_launcher PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(onefile_launcher PUBLIC onefile_format
  $<IF:$<BOOL:$<TARGET_PROPERTY:ONEFILE_ZSTD_DECODER>>,zstd_decoder_static,zstd_static>
  shell32 comctl32 gdi32)
add_subdirectory(base)
add_subdirectory(launcher)
add_subdirectory(payload)
add_subdirectory(paths)
add_subdirectory(child)
add_subdirectory(console)
add_subdirectory(cache)
add_subdirectory(progress)
add_subdirectory(sweep)

# The launcher's code off the extraction's path is optimised for size: it
# calls the system and waits for it. The extraction (payload/) and the
# decoder keep the release build's optimisation.
get_target_property(onefile_launcher_sources onefile_launcher SOURCES)
list(FILTER onefile_launcher_sources EXCLUDE REGEX "/payload/")
set_source_files_properties(${onefile_launcher_sources} TARGET_DIRECTORY onefile_launcher
  PROPERTIES COMPILE_OPTIONS -Os)

add_subdirectory(launcher/stub)
add_subdirectory(runner)

# The packer itself, cross-built as onefile-pack.exe (make demo leaves it out).
option(ONEFILE_WINDOWS_PACKER "Cross-build onefile-pack.exe" ON)
if(ONEFILE_WINDOWS_PACKER)
  add_subdirectory(packer)
endif()

add_subdirectory(examples/hello)

if(BUILD_TESTING)
  set(GTest_DIR ${ONEFILE_DEPS}/googletest/lib/cmake/GTest)
  find_package(GTest REQUIRED CONFIG)
  include(GoogleTest)
  add_subdirectory(tests)
endif()
include(cmake/install.cmake)
