// The path and the command line of the program that the runner starts: the
// payload entry that onefile-pack named, in the target directory, with the
// user's arguments written as the launcher writes its child's.
#pragma once

#include <cstddef>

constexpr size_t program_path_capacity = 4096;
constexpr size_t program_command_line_capacity = 32768;

extern wchar_t program_path[program_path_capacity];
extern wchar_t program_command_line[program_command_line_capacity];

// Fills program_path: the directory of `module_path` (the runner lies in the
// target directory), a backslash, onefile_program_name. An abnormal stop
// when it does not fit.
void build_program_path(const wchar_t* module_path);

// Fills program_command_line: argument 0 as the user's command line gave it
// ("MORVEL_ORIGINAL_ARGV0"; program_path when that is absent), then
// arguments 1 to argc - 1 of `argv`, each in its written form
// (append_argument_form: empty ones kept in their places). An abnormal stop
// when the text would exceed 32767 code units.
void build_program_command_line(int argc, wchar_t** argv);
