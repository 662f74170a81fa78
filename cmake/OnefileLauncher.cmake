# onefile_add_launcher: packs an application module or a program and its
# files into one launcher executable with onefile-pack, as a step of a
# project's build.
#
#   onefile_add_launcher(NAME <exe name>
#                        MODULE <target or file> | EXECUTABLE <target>
#                        [FILES <directory>...]
#                        [ARGS <value>...] [ENV <NAME=VALUE>...]
#                        [ENV_PREPEND <NAME=VALUE>...]
#                        [COMPANY <name>] [PRODUCT <name>] [VERSION <a.b.c.d>]
#                        [ICON <file.ico>] [PROGRESS ON|OFF]
#                        [OUTPUT_DIRECTORY <directory>]
#                        [DEPENDS <target or file>...])
#
# Adds the target <exe name>_launcher, built by default, that writes
# <OUTPUT_DIRECTORY>/<exe name>.exe (the current binary directory by default).
# MODULE is a DLL target of the project or a DLL file exporting run_code;
# EXECUTABLE is an executable target of the project, which the launcher runs
# as a program (onefile-pack --exe): it is packed with the runtime DLLs of the
# targets it links ($<TARGET_RUNTIME_DLLS>) beside it, at the top of the
# target directory, without their being named. Every regular file below each
# FILES directory is packed too. COMPANY, PRODUCT, VERSION and ICON are passed
# as --company, --product, --version and --icon. ARGS (with EXECUTABLE only)
# are the program's fixed arguments, each passed as --arg, empty ones kept;
# ENV and ENV_PREPEND are passed as --env and --env-prepend, the ENV items
# first (onefile-pack --help says what they expand; a value with a ";" is
# split by CMake's lists, so a PATH-like list is given as several
# ENV_PREPEND items). PROGRESS ON or OFF passes --progress or --no-progress
# (the window that shows a long unpacking); without it a GUI program's
# launcher shows it and any other does not. Relative paths are taken from
# the current source directory.
#
# The packer is ${ONEFILE_PACK} when set, else onefile-pack found on PATH. The
# launcher is packed again when the module or the program or one of its
# runtime DLLs, a file below FILES (as globbed when the project is
# configured), the icon, the packer or one of DEPENDS changes.
include_guard(GLOBAL)

function(onefile_add_launcher)
  cmake_parse_arguments(PARSE_ARGV 0 arg ""
    "NAME;MODULE;EXECUTABLE;COMPANY;PRODUCT;VERSION;ICON;OUTPUT_DIRECTORY;PROGRESS"
    "FILES;DEPENDS;ARGS;ENV;ENV_PREPEND")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "onefile_add_launcher: unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_NAME OR (NOT arg_MODULE AND NOT arg_EXECUTABLE))
    message(FATAL_ERROR "onefile_add_launcher: NAME and MODULE or EXECUTABLE are required")
  endif()
  if(arg_MODULE AND arg_EXECUTABLE)
    message(FATAL_ERROR "onefile_add_launcher: MODULE or EXECUTABLE, not both")
  endif()
  if(DEFINED arg_ARGS AND NOT arg_EXECUTABLE)
    message(FATAL_ERROR "onefile_add_launcher: ARGS needs EXECUTABLE")
  endif()
  if(DEFINED arg_PROGRESS AND NOT arg_PROGRESS MATCHES "^(ON|OFF)$")
    message(FATAL_ERROR "onefile_add_launcher: PROGRESS is ON or OFF, not ${arg_PROGRESS}")
  endif()
  if(arg_EXECUTABLE)
    if(TARGET ${arg_EXECUTABLE})
      get_target_property(type ${arg_EXECUTABLE} TYPE)
    endif()
    if(NOT type STREQUAL "EXECUTABLE")
      message(FATAL_ERROR "onefile_add_launcher: EXECUTABLE ${arg_EXECUTABLE} is no executable target")
    endif()
  endif()
  string(REGEX REPLACE "\\.exe$" "" name "${arg_NAME}")
  if(NOT ONEFILE_PACK)
    find_program(ONEFILE_PACK onefile-pack REQUIRED)
  endif()

  set(output_directory ${CMAKE_CURRENT_BINARY_DIR})
  if(arg_OUTPUT_DIRECTORY)
    cmake_path(ABSOLUTE_PATH arg_OUTPUT_DIRECTORY BASE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
               OUTPUT_VARIABLE output_directory)
  endif()
  set(exe ${output_directory}/${name}.exe)

  set(depends ${ONEFILE_PACK} ${arg_DEPENDS})
  set(stage_program "")
  if(arg_EXECUTABLE)
    # The program and its runtime DLLs, gathered afresh in a directory of
    # their own for every pack.
    set(program_files ${CMAKE_CURRENT_BINARY_DIR}/${name}_program)
    set(stage_program
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${program_files}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${program_files}
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${arg_EXECUTABLE}>
              $<TARGET_RUNTIME_DLLS:${arg_EXECUTABLE}> ${program_files})
    list(APPEND depends ${arg_EXECUTABLE} $<TARGET_RUNTIME_DLLS:${arg_EXECUTABLE}>)
    set(command ${ONEFILE_PACK} --quiet --exe $<TARGET_FILE_NAME:${arg_EXECUTABLE}>
                --add ${program_files})
  elseif(TARGET ${arg_MODULE})
    list(APPEND depends ${arg_MODULE})
    set(command ${ONEFILE_PACK} --quiet --module $<TARGET_FILE:${arg_MODULE}>)
  else()
    cmake_path(ABSOLUTE_PATH arg_MODULE BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
               OUTPUT_VARIABLE module)
    list(APPEND depends ${module})
    set(command ${ONEFILE_PACK} --quiet --module ${module})
  endif()

  foreach(directory IN LISTS arg_FILES)
    cmake_path(ABSOLUTE_PATH directory BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
               OUTPUT_VARIABLE directory)
    list(APPEND command --add ${directory})
    file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false ${directory}/*)
    list(APPEND depends ${files})
  endforeach()
  foreach(setting IN ITEMS COMPANY PRODUCT VERSION)
    if(DEFINED arg_${setting})
      string(TOLOWER ${setting} option)
      list(APPEND command --${option} ${arg_${setting}})
    endif()
  endforeach()
  # The "--option=VALUE" form, so that an empty value stays one argument.
  foreach(value IN LISTS arg_ARGS)
    list(APPEND command "--arg=${value}")
  endforeach()
  foreach(value IN LISTS arg_ENV)
    list(APPEND command "--env=${value}")
  endforeach()
  foreach(value IN LISTS arg_ENV_PREPEND)
    list(APPEND command "--env-prepend=${value}")
  endforeach()
  if(arg_PROGRESS STREQUAL "ON")
    list(APPEND command --progress)
  elseif(arg_PROGRESS STREQUAL "OFF")
    list(APPEND command --no-progress)
  endif()
  if(arg_ICON)
    cmake_path(ABSOLUTE_PATH arg_ICON BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
               OUTPUT_VARIABLE icon)
    list(APPEND command --icon ${icon})
    list(APPEND depends ${icon})
  endif()

  add_custom_command(OUTPUT ${exe}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${output_directory}
    ${stage_program}
    COMMAND ${command} --output ${exe}
    DEPENDS ${depends}
    COMMENT "Packing ${name}.exe"
    COMMAND_EXPAND_LISTS
    VERBATIM)
  add_custom_target(${name}_launcher ALL DEPENDS ${exe})
endfunction()
