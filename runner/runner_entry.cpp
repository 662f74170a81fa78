// The program runner: the application module of a launcher packed with
// --exe NAME. onefile-pack carries it, writes NAME into its settings
// (runner/runner_settings.S) and makes it the payload's first entry, so the
// launcher's child instance loads it like any module; its run_code starts
// the program from the target directory and returns the program's exit code.
#include "base/trace.h"
#include "runner/program_command_line.h"
#include "runner/program_lifecycle.h"

#include <onefile/run_code.h>

int run_code(int argc, wchar_t** argv, const wchar_t* module_path) {
    open_trace();
    set_trace_role("runner");
    build_program_path(module_path);
    build_program_command_line(argc, argv);
    if (trace_enabled)
        trace_start(L"program", program_path, argc);
    int exit_code = run_program();
    TRACE(L"exit: code %lu (0x%08lX)", static_cast<unsigned long>(exit_code),
          static_cast<unsigned long>(exit_code));
    return exit_code;
}
