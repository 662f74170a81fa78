#include "launcher/run_launcher.h"

#include "base/build_settings.h"
#include "base/dll_search.h"
#include "base/error_reporting.h"
#include "base/run_ending.h"
#include "base/run_state.h"
#include "base/trace.h"
#include "cache/run_cached.h"
#include "child/application_entry.h"
#include "child/application_settings.h"
#include "child/child_lifecycle.h"
#include "child/command_line.h"
#include "child/instance_role.h"
#include "child/session_end_window.h"
#include "console/console_streams.h"
#include "paths/template_expansion.h"
#include "payload/directories.h"
#include "payload/extraction.h"
#include "payload/free_space.h"
#include "payload/payload_stream.h"
#include "progress/progress_window.h"
#include "progress/window_conditions.h"
#include "runner/program_command_line.h"
#include "runner/program_lifecycle.h"
#include "sweep/stale_directory_sweep.h"

#include <windows.h>

namespace {

// What the run's ending removes, whatever ends it (a failure, an interrupt,
// Cancel, the end of the session) before the child's end: the writing is
// stopped first, then the target directory goes when this run made it and
// the child, if any, is ended. Nobody else will use a directory of this
// run's name; one that was there before is not this run's.
void clean_up_ended_run() {
    stop_extraction_writes();
    if (target_directory_was_made())
        cleanup_child_and_directory();
}

// Before a cleanup deletes the target directory: the sweep stopped between
// two file calls, and the run's hold on the directory ended.
void end_sweep_and_hold() {
    stop_stale_directory_sweep();
    release_target_directory_hold();
}

// Cancel in the progress window: what a Ctrl+C does during the extraction.
void cancel_extraction() {
    console_control_handler(CTRL_C_EVENT);
}

uint32_t start_program_of_run(HANDLE* process, HANDLE* job) {
    StartedProgram started = {};
    uint32_t code = start_program(&started);
    *process = started.process;
    *job = started.job;
    return code;
}

void report_program_launch_error(uint32_t code) {
    fatal_program_launch_error(program_path, code);
}

// A launcher of a program runs it from the parent, without a child
// instance: what the child instance does before it enters the program
// runner (the per-run variables gone, argument 0 the launcher's module
// file, the program's settings applied), then the runner's start of the
// program, whose end the parent waits for as for a child's.
int run_program_of_run() {
    remove_per_run_variables();
    use_own_module_file_name_as_argument0();
    apply_application_settings();
    build_program_path(application_module_path);
    build_program_command_line(launcher_argc, launcher_argv);
    if (trace_enabled)
        trace_start(L"program", program_path, launcher_argc);
    return run_started_child(start_program_of_run, report_program_launch_error);
}

} // namespace

int run_launcher(int argc, wchar_t** argv) {
    launcher_argc = argc;
    launcher_argv = argv;

    // Take the current directory out of the DLL search path before anything
    // else can load a DLL.
    remove_current_directory_from_dll_search();

    // What the launcher was started with, before the console streams change
    // the standard handles.
    note_standard_handles();
    setup_console_streams();
    open_trace();
    TRACE(L"start: version %ls, run mode %hs, target template %ls, product %ls, payload %ls, "
          L"content size %ls%ls",
          onefile_version, is_cache_mode() ? "cache" : "per-run", onefile_target_template,
          onefile_product_name, onefile_payload_id,
          onefile_content_size[0] != L'\0' ? onefile_content_size : L"unknown",
          onefile_content_size[0] != L'\0' ? L" bytes" : L"");

    // A launcher in cache mode has no child instance and keeps its directory.
    if (is_cache_mode())
        run_cached_launcher();

    is_child_instance = decide_instance_role();
    set_trace_role(is_child_instance ? "child" : "parent");
    TRACE(L"role: %hs instance", is_child_instance ? "child" : "parent");
    if (!is_child_instance) {
        // The parent runs no application code: nothing that it loads, or
        // that its libraries load on demand, comes from beside the launcher.
        restrict_dll_search_to_system_folder();
        prepare_hand_over_variables();
    }

    // Both instances expand the same template; the child reads the parent's
    // per-run values back from the environment and names the same directory.
    // A failed expansion is reported before anything else is done with its
    // partial text: making that absolute could stop the launcher silently
    // (an empty text has no full path).
    bool took_environment = false;
    if (!expand_path_template(target_directory_path, onefile_target_template,
                              target_directory_capacity, {}, &took_environment))
        fatal_expand_error(onefile_target_template);
    make_target_directory_absolute();
    TRACE(L"target: %ls (per-run values %hs; shell folders %hs)", target_directory_path,
          is_child_instance ? "from the parent's environment" : "drawn afresh",
          took_environment ? "from the environment" : "from the shell, where named");
    // The child's directory is named; what named it must not reach a
    // launcher that the application starts.
    if (is_child_instance)
        remove_per_run_variables();

    // From here on the target directory path is only read: the control
    // handler's thread may read it at any moment.
    if (!is_child_instance) {
        check_free_space(target_directory_path);
        // A cleanup stops the extraction's writing before it deletes; both
        // set before an event can run one.
        stop_writing_hook = stop_extraction_writes;
        set_run_cleanup(clean_up_ended_run);
        // The run holds its directory from its creation on, and once the
        // child has started, removes what killed runs left beside it.
        request_target_directory_hold();
        child_started_hook = start_stale_directory_sweep;
        deletion_start_hook = end_sweep_and_hold;
        if (!SetConsoleCtrlHandler(console_control_handler, TRUE))
            fatal_error("Error, failed to register signal handler.");
    }

    open_payload_stream();
    // The loop arms the cleanup first; from then on the end of the user's
    // session runs it as well: the main thread makes the session end window
    // when it first waits for a busy extraction writer (or for the child),
    // and serves it whenever it waits.
    if (!is_child_instance) {
        allow_session_end_window();
        decoding_wait_hook = serve_session_end_window;
        start_progress_window(cancel_extraction);
    }
    // The child leaves for the application module at the first entry and
    // never comes back.
    application_entry_hook = enter_application_module;
    extract_payload_entries();
    // A payload without entries has no application module; a child that went
    // on from here would start yet another child.
    if (is_child_instance)
        fatal_error("Error, attached data holds no application module.");
    // Cancelled at the very end: the cancel ends the process.
    if (close_progress_window(false))
        wait_for_run_end();

    publish_launch_variables(argv[0]);
    if (onefile_program_name[0] != L'\0')
        return run_program_of_run();
    return run_child_instance();
}
