#include "cache/cold_start.h"

#include "base/bounded_text.h"
#include "base/error_reporting.h"
#include "base/run_ending.h"
#include "base/run_state.h"
#include "cache/cache_record.h"
#include "cache/directory_removal.h"
#include "format/cache_layout.h"
#include "payload/directories.h"
#include "payload/extraction.h"
#include "payload/free_space.h"
#include "payload/payload_stream.h"
#include "progress/progress_window.h"

#include <windows.h>

#include <atomic>
#include <cwchar>

// The run's ending (base/run_ending.h) may come on any thread: a failure on
// the main or the writer thread, a console control event on the handler's
// thread, Cancel on the progress window's. Its cleanup removes the partial
// directory while it is still this run's. The main thread's steps that
// change the partial directory or put it in place (the record, the rename,
// a removal) run under step_lock, which the cleanup takes as well: a step
// never meets the cleanup halfway, and a step that begins after the ending
// was claimed waits for the end of the process instead. The main thread
// holds the lock only for a step, never while it decodes: Cancel and the
// handlers wait for it at most that long.

wchar_t partial_directory_path[cache_path_capacity];

namespace {

SRWLOCK step_lock = SRWLOCK_INIT;
// The thread in a step, 0 between steps: a failure reported within a step
// runs the cleanup on that very thread, which must not wait for its own lock.
std::atomic<DWORD> step_owner{0};
// Under step_lock: whether the partial directory is this run's to remove on
// an ending, and whether the cold start is over (an event is then no longer
// its business).
bool partial_pending;
bool cold_start_over;
bool handler_registered;

void take_step_lock() {
    AcquireSRWLockExclusive(&step_lock);
    step_owner.store(GetCurrentThreadId());
}

void give_up_step_lock() {
    step_owner.store(0);
    ReleaseSRWLockExclusive(&step_lock);
}

// The run's ending's cleanup: the writing stopped (the writer may still be at
// an earlier entry), then the partial directory removed while it is still
// this run's and this run made it.
void remove_partial_directory_of_ended_start() {
    stop_extraction_writes();
    bool own_step = step_owner.load() == GetCurrentThreadId();
    if (!own_step)
        take_step_lock();
    if (partial_pending && target_directory_was_made())
        remove_directory_tree(partial_directory_path);
    partial_pending = false;
    if (!own_step)
        give_up_step_lock();
}

// Claims the run's ending for an event of the cold start.
// @return false when the cold start is over: the event is not its own.
bool claim_cold_start_ending() {
    take_step_lock();
    bool over = cold_start_over;
    bool claimed = !over && try_claim_run_ending();
    give_up_step_lock();
    if (!over && !claimed)
        wait_for_run_end();
    return claimed;
}

bool record_written_entry(uint64_t size) {
    stop_if_interrupted();
    return add_cache_record_entry(size);
}

BOOL WINAPI cold_start_control_handler(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        if (!claim_cold_start_ending())
            break;
        // Ctrl+C and Ctrl+Break end the process here with their default
        // status, not through ExitProcess, whose DLL detach code could wait
        // for a lock that the writer thread held when it was ended; the
        // others are ended by the system once the handlers have returned.
        if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
            end_run(STATUS_CONTROL_C_EXIT);
        run_ending_cleanup();
        break;
    default:
        break;
    }
    return FALSE;
}

} // namespace

void begin_cold_start() {
    set_run_cleanup(remove_partial_directory_of_ended_start);
    if (!SetConsoleCtrlHandler(cold_start_control_handler, TRUE))
        fatal_error("Error, failed to register signal handler.");
    handler_registered = true;
}

void extract_into_partial_directory() {
    make_run_path(partial_directory_path, final_directory_path, wcslen(final_directory_path),
                  L"" ONEFILE_CACHE_PARTIAL_SUFFIX);
    copy_text(target_directory_path, target_directory_capacity, partial_directory_path);
    begin_cache_record();
    check_free_space(partial_directory_path);
    begin_cold_start_step();
    partial_pending = true;
    end_cold_start_step();
    open_payload_stream();
    entry_written_hook = record_written_entry;
    start_progress_window(interrupt_cold_start);
    extract_payload_entries();
    entry_written_hook = nullptr;
    // The window's thread is joined before anything else runs here: the
    // application will run in this process. Cancelled at the very end, the
    // cancel ends the process.
    if (close_progress_window(true))
        wait_for_run_end();
    if (cache_record_entry_count() == 0)
        fatal_error("Error, attached data holds no application module.");
    begin_cold_start_step();
    write_cache_record(partial_directory_path);
    end_cold_start_step();
}

void interrupt_cold_start() {
    if (claim_cold_start_ending())
        end_run(STATUS_CONTROL_C_EXIT);
    wait_for_run_end();
}

void stop_if_interrupted() {
    if (run_ending_claimed())
        wait_for_run_end();
}

void begin_cold_start_step() {
    take_step_lock();
    if (run_ending_claimed()) {
        give_up_step_lock();
        wait_for_run_end();
    }
}

void end_cold_start_step() {
    give_up_step_lock();
}

void keep_partial_directory() {
    partial_pending = false;
}

void remove_partial_directory() {
    keep_partial_directory();
    remove_directory_tree(partial_directory_path);
}

void end_cold_start() {
    begin_cold_start_step();
    partial_pending = false;
    cold_start_over = true;
    end_cold_start_step();
    if (handler_registered)
        SetConsoleCtrlHandler(cold_start_control_handler, FALSE);
    handler_registered = false;
}
