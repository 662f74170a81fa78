#include "cache/cold_start.h"

#include "base/bounded_text.h"
#include "base/error_reporting.h"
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

// The main thread holds cold_start_lock for the whole cold start. A console
// control handler sets interrupt_requested and then waits for the lock, which
// the main thread gives up only between decoded entries, before the rename,
// or at the end. The handler then stops the extraction's writing (its writer
// thread may still be at an earlier entry), removes the partial directory
// when it is still this run's, and keeps the lock: the main thread never
// goes on, and the event's default handling ends the process.

wchar_t partial_directory_path[cache_path_capacity];

namespace {

SRWLOCK cold_start_lock = SRWLOCK_INIT;
std::atomic<bool> interrupt_requested{false};
// Whether the partial directory is this run's to remove on an event.
std::atomic<bool> partial_pending{false};
bool handler_registered;

[[noreturn]] void wait_for_the_end() {
    ReleaseSRWLockExclusive(&cold_start_lock);
    for (;;)
        Sleep(INFINITE);
}

// A cold start that fails removes its partial directory, which no other run
// uses; once kept, it is not this run's to remove.
void remove_partial_directory_of_failed_start() {
    if (!partial_pending.exchange(false))
        return;
    stop_extraction_writes();
    if (target_directory_was_made())
        remove_directory_tree(partial_directory_path);
}

void record_written_entry(uint64_t size) {
    add_cache_record_entry(size);
    stop_if_interrupted();
}

BOOL WINAPI cold_start_control_handler(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        interrupt_requested.store(true);
        AcquireSRWLockExclusive(&cold_start_lock);
        if (partial_pending.load()) {
            stop_extraction_writes();
            remove_directory_tree(partial_directory_path);
        }
        // The lock stays taken: the process ends with the event. Ctrl+C and
        // Ctrl+Break end it here with their default status, not through
        // ExitProcess, whose DLL detach code could wait for a lock that the
        // writer thread held when it was ended.
        if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
            TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
        break;
    default:
        break;
    }
    return FALSE;
}

} // namespace

void begin_cold_start() {
    AcquireSRWLockExclusive(&cold_start_lock);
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
    partial_pending.store(true);
    set_failure_cleanup(remove_partial_directory_of_failed_start);
    open_payload_stream();
    entry_written_hook = record_written_entry;
    start_progress_window(interrupt_cold_start);
    extract_payload_entries();
    entry_written_hook = nullptr;
    // Cancelled at the very end: the cancel waits for the lock, which the
    // interruption's stop below gives up.
    if (close_progress_window())
        interrupt_requested.store(true);
    if (cache_record_entry_count() == 0)
        fatal_error("Error, attached data holds no application module.");
    stop_if_interrupted();
    write_cache_record(partial_directory_path);
}

void interrupt_cold_start() {
    cold_start_control_handler(CTRL_C_EVENT);
}

void stop_if_interrupted() {
    if (interrupt_requested.load())
        wait_for_the_end();
}

void keep_partial_directory() {
    partial_pending.store(false);
    set_failure_cleanup(nullptr);
}

void remove_partial_directory() {
    keep_partial_directory();
    remove_directory_tree(partial_directory_path);
}

void end_cold_start() {
    if (handler_registered)
        SetConsoleCtrlHandler(cold_start_control_handler, FALSE);
    handler_registered = false;
    ReleaseSRWLockExclusive(&cold_start_lock);
}
