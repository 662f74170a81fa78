#include "runner/program_command_line.h"

#include "base/bounded_text.h"
#include "base/environment.h"
#include "base/stop_calls.h"
#include "child/argument_quoting.h"
#include "runner/runner_settings.h"

#include <cwchar>

wchar_t program_path[program_path_capacity];
wchar_t program_command_line[program_command_line_capacity];

void build_program_path(const wchar_t* module_path) {
    copy_text(program_path, program_path_capacity, module_path);
    // The runner's path is the target directory, a backslash and its entry
    // name; the program's replaces the name.
    wchar_t* name = wcsrchr(program_path, L'\\');
    if (name == nullptr)
        stop_abnormally();
    // `name` is the last backslash, so the cut keeps it: `C:\t\run.dll` becomes `C:\t\`.
    name[1] = L'\0';
    append_text(program_path, program_path_capacity, onefile_program_name);
}

void build_program_command_line(int argc, wchar_t** argv) {
    const wchar_t* argument0 = get_environment_variable("MORVEL_ORIGINAL_ARGV0");
    CommandLineText line = {program_command_line, program_command_line_capacity, 0};
    program_command_line[0] = L'\0';
    append_argument_form(&line, argument0 != nullptr ? argument0 : program_path);
    // Starts at 1, since argument 0 is already written; the space goes before each argument, so
    // none trails.
    for (int i = 1; i < argc; ++i) {
        append_command_line_unit(&line, L' ');
        append_argument_form(&line, argv[i]);
    }
}
