#include "child/command_line.h"

#include "base/error_reporting.h"
#include "base/run_state.h"
#include "child/argument_quoting.h"

#include <windows.h>

#include <shellapi.h>

#include <cwchar>

wchar_t child_command_line[child_command_line_capacity];
wchar_t own_module_file_name[own_module_file_name_capacity];

void fill_own_module_file_name() {
    if (own_module_file_name[0] != 0)
        return;
    if (GetModuleFileNameW(nullptr, own_module_file_name, own_module_file_name_capacity) == 0)
        abnormal_stop();
}

void use_own_module_file_name_as_argument0() {
    // The vector where the runtime parsed no argument.
    static wchar_t* single_argument[2];
    fill_own_module_file_name();
    if (launcher_argc > 0) {
        launcher_argv[0] = own_module_file_name;
    } else {
        single_argument[0] = own_module_file_name;
        launcher_argc = 1;
        launcher_argv = single_argument;
    }
}

void append_child_argument(const wchar_t* argument) {
    CommandLineText line = {child_command_line, child_command_line_capacity,
                            wcsnlen(child_command_line, child_command_line_capacity)};
    append_argument_form(&line, argument);
}

void build_child_command_line() {
    fill_own_module_file_name();
    int argument_count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &argument_count);
    // Only an exhausted heap gives no array; there is nothing to pass on then.
    if (arguments == nullptr || argument_count < 1)
        abnormal_stop();

    child_command_line[0] = 0;
    arguments[0] = own_module_file_name;
    CommandLineText line = {child_command_line, child_command_line_capacity, 0};
    // Every argument after the first gets its separator; an empty one is
    // written as "" so that the arguments after it keep their places.
    for (int i = 0; i < argument_count; ++i) {
        if (i > 0)
            append_command_line_unit(&line, L' ');
        append_argument_form(&line, arguments[i]);
    }
    LocalFree(arguments);
}
