# What `cmake --install` puts in a prefix, and the release archive that
# `cpack` makes of it (make install, make dist):
#   bin/onefile-pack (or onefile-pack.exe)   the packer
#   include/onefile/run_code.h               the header for module authors
#   lib/cmake/Onefile/                       the CMake package (find_package(Onefile))
# The tree is relocatable: the package finds the packer relative to itself.
include(CMakePackageConfigHelpers)

set(ONEFILE_PACKAGE_DIR lib/cmake/Onefile)
if(TARGET onefile-pack)
  install(TARGETS onefile-pack RUNTIME DESTINATION bin)
endif()
install(FILES ${CMAKE_SOURCE_DIR}/include/onefile/run_code.h DESTINATION include/onefile)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/OnefileConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion ARCH_INDEPENDENT)
install(FILES ${CMAKE_SOURCE_DIR}/cmake/OnefileConfig.cmake
              ${CMAKE_BINARY_DIR}/OnefileConfigVersion.cmake
              ${CMAKE_SOURCE_DIR}/cmake/OnefileLauncher.cmake
        DESTINATION ${ONEFILE_PACKAGE_DIR})

if(WIN32 AND NOT TARGET onefile-pack)
  message(STATUS "No Windows release archive: onefile-pack.exe is not built")
  return()
endif()

# The archive: onefile-<version>-linux-x86_64.tar.gz from the host build,
# onefile-<version>-windows-x86_64.zip from the Windows build, in build/dist.
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(onefile_platform windows-x86_64)
else()
  set(CPACK_GENERATOR TGZ)
  string(TOLOWER ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR} onefile_platform)
endif()
set(CPACK_PACKAGE_NAME onefile)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME onefile-${PROJECT_VERSION}-${onefile_platform})
set(CPACK_PACKAGE_DIRECTORY ${ONEFILE_OUTPUT_ROOT}/dist)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)
include(CPack)
