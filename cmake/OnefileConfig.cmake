# find_package(Onefile): the CMake package of an installed onefile-pack.
#
#   find_package(Onefile 0.1 REQUIRED)
#   add_library(app SHARED app.cpp)                     # the application module
#   target_link_libraries(app PRIVATE Onefile::run_code) # <onefile/run_code.h>
#   onefile_add_launcher(NAME App MODULE app FILES dist COMPANY "Acme" ...)
#
# Everything is found relative to this file (<prefix>/lib/cmake/Onefile), so
# the installed tree may be moved anywhere. ONEFILE_PACK is the installed
# packer unless the project set it before.
get_filename_component(_onefile_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)

if(NOT ONEFILE_PACK)
  if(CMAKE_HOST_WIN32)
    set(ONEFILE_PACK "${_onefile_prefix}/bin/onefile-pack.exe")
  else()
    set(ONEFILE_PACK "${_onefile_prefix}/bin/onefile-pack")
  endif()
endif()
if(NOT EXISTS "${ONEFILE_PACK}")
  set(Onefile_FOUND FALSE)
  set(Onefile_NOT_FOUND_MESSAGE "the packer ${ONEFILE_PACK} is missing")
  return()
endif()

if(NOT TARGET Onefile::run_code)
  add_library(Onefile::run_code INTERFACE IMPORTED)
  set_target_properties(Onefile::run_code PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${_onefile_prefix}/include")
endif()

include("${CMAKE_CURRENT_LIST_DIR}/OnefileLauncher.cmake")
unset(_onefile_prefix)
