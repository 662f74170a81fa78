// The program runner: the application module of a launcher packed with
// --exe NAME. onefile-pack carries it, writes NAME into its settings
// (runner/runner_settings.S) and makes it the payload's first entry, so the
// launcher's child instance loads it like any module; its run_code starts
// the program from the target directory and returns the program's exit code.
#include "runner/program_command_line.h"
#include "runner/program_lifecycle.h"

#include <onefile/run_code.h>

int run_code(int argc, wchar_t** argv, const wchar_t* module_path) {
    build_program_path(module_path);
    build_program_command_line(argc, argv);
    return run_program();
}
