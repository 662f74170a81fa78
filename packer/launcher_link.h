// Linking a launcher: the generated build settings object with the launcher
// libraries, by the mingw-w64 compiler driver.
#pragma once

#include <string>
#include <vector>

// Where the launcher's link inputs lie: lib/onefile beside the bin directory
// of the running onefile-pack.
// @throws PackError when the own path cannot be read, or when
//         libonefile_launcher.a, libonefile_format.a or libzstd.a is missing.
std::string find_launcher_libraries();

// The compiler driver: $ONEFILE_CXX when set and not empty (one program, by
// name or path, without arguments), else x86_64-w64-mingw32-g++-posix.
std::string launcher_compiler();

// Links `assembly_path`, the resource object `resource_object_path` and the
// libraries in `library_directory` into the GUI executable `exe_path` (static
// runtime, stripped, no time stamp). The driver runs without a shell; its
// output is collected.
// @throws PackError when the driver cannot be started or does not succeed;
//         the error's details hold the driver's output.
void link_launcher(const std::string& assembly_path, const std::string& resource_object_path,
                   const std::string& library_directory, const std::string& exe_path);

// Runs `arguments` (the first names the program, looked up in PATH, and is
// called `tool` in messages, "the compiler" say) in `directory`, or in the
// current directory when it is empty, without a shell, standard input from
// /dev/null, standard output and error collected in `output`.
// @return the wait status.
// @throws PackError when the program cannot be started or waited for.
int run_collecting_output(const std::vector<std::string>& arguments, const std::string& directory,
                          const std::string& tool, std::string& output);
