// The child instance's command line: the process command line split into
// arguments, argument 0 replaced by the launcher's module file name, each
// argument written back so that CommandLineToArgvW gives it again, empty
// arguments included.
#pragma once

#include <cstddef>

constexpr size_t child_command_line_capacity = 32768;
constexpr size_t own_module_file_name_capacity = 4096;

extern wchar_t child_command_line[child_command_line_capacity];
extern wchar_t own_module_file_name[own_module_file_name_capacity];

// Fills own_module_file_name if still empty (abnormal stop when it cannot).
void fill_own_module_file_name();

// Makes own_module_file_name argument 0 of launcher_argv (one argument where
// the runtime parsed none), as the child instance gets it: for an
// application that runs in this process instead.
void use_own_module_file_name_as_argument0();

// Builds child_command_line from GetCommandLineW(). An abnormal stop when the
// text would exceed 32767 code units.
void build_child_command_line();

// Appends the written form of one argument to child_command_line: verbatim,
// or quoted when it is empty or holds a space, tab, line feed, vertical tab or
// quotation mark. Used by build_child_command_line; exposed for tests.
void append_child_argument(const wchar_t* argument);
