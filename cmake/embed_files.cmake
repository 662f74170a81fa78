# Writes a C++ source that carries files as byte arrays, each returned by a
# function of its own:
#   cmake -DOUTPUT=<file.cpp> -DHEADER=<include> -DFILES=<function>=<path>|...
#         (items joined by "|")
#         -P embed_files.cmake
# Each <function> becomes `std::string_view <function>()` returning the bytes
# of <path> as they were when the source was written.
set(source "// Written by cmake/embed_files.cmake at the build; do not edit.\n")
string(APPEND source "#include \"${HEADER}\"\n\nnamespace {\n")
set(functions "")
string(REPLACE "|" ";" items "${FILES}")
foreach(item IN LISTS items)
  string(FIND "${item}" "=" equals)
  string(SUBSTRING "${item}" 0 ${equals} function)
  math(EXPR path_start "${equals} + 1")
  string(SUBSTRING "${item}" ${path_start} -1 path)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  # 32 bytes a line.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
  string(APPEND source "const unsigned char ${function}_bytes[${size} + 1] = {\n${bytes}0};\n")
  string(APPEND functions "std::string_view ${function}() {\n"
         "    return {reinterpret_cast<const char*>(${function}_bytes), ${size}};\n}\n\n")
endforeach()
string(APPEND source "} // namespace\n\n${functions}")
file(WRITE "${OUTPUT}.new" "${source}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
