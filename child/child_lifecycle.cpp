#include "child/child_lifecycle.h"

#include "base/error_reporting.h"
#include "base/run_ending.h"
#include "base/run_state.h"
#include "base/trace.h"
#include "child/command_line.h"
#include "child/directory_tree_deletion.h"
#include "child/process_calls.h"
#include "child/session_end_window.h"

#include <shellapi.h>

#include <cwchar>

// The main thread and the console control handler's threads share the child's
// process handle and the target directory. One lock serialises them:
// - child_process_handle is read and written only under the lock;
// - a cleanup runs wholly under the lock, so two deletions never overlap (the
//   tree deletion's static buffers rely on that);
// - the child is created under the lock, and only while no thread has
//   claimed the run's ending: an interrupt that claims it before the child
//   exists never meets a child started afterwards;
// - the handle is closed only by the thread that takes it out, and never
//   while the main thread waits on it (main_thread_waiting): a cleanup on the
//   handler's thread then ends the child but leaves the closing to the main
//   thread, whose wait returns once the child is gone.
// Nothing is reported and no ending is waited for under the lock.

void (*stop_writing_hook)() = nullptr;
void (*child_started_hook)() = nullptr;
void (*deletion_start_hook)() = nullptr;

namespace {

constexpr DWORD child_grace_milliseconds = 5000;
constexpr int deletion_retries = 20;
constexpr DWORD deletion_pause_milliseconds = 100;

SRWLOCK cleanup_lock = SRWLOCK_INIT;
HANDLE child_process_handle;
// The job that holds a program that the parent started itself, with what
// it started in turn; nullptr for the child instance (whose own job holds
// its program). Closed by the cleanup, which ends what is left in it.
HANDLE child_job_handle;
bool main_thread_waiting;
// Whether the child was created, and whether a cleanup ended it: a child
// that was created and not ended by a cleanup ended by itself.
bool child_created;
bool child_terminated;

// The target directory as a shell path list: the path, its NUL, one more NUL.
wchar_t deletion_list[target_directory_capacity + 1];

void shell_delete_target_directory() {
    SHFILEOPSTRUCTW operation = {};
    operation.hwnd = nullptr;
    operation.wFunc = FO_DELETE;
    operation.pFrom = deletion_list;
    operation.pTo = L"";
    operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
    operation.fAnyOperationsAborted = FALSE;
    operation.hNameMappings = nullptr;
    operation.lpszProgressTitle = L"";
    SHFileOperationW(&operation);
}

bool target_directory_exists() {
    DWORD attributes = GetFileAttributesW(target_directory_path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// One deletion attempt: the launcher's own walk, then the shell for what the
// walk left, but only when what is left holds no link and no path the shell
// cannot handle (it follows links, and past MAX_PATH it may delete elsewhere).
// @return whether a later attempt may remove more: false once the directory
// is gone or when all that stays is what no attempt will remove.
bool attempt_deletion() {
    TreeDeletion deletion = delete_directory_tree(target_directory_path);
    if (deletion.gone)
        return false;
    if (deletion.fit_for_shell)
        shell_delete_target_directory();
    return deletion.retry_may_help;
}

// Takes the lock for the child's creation; once a thread has claimed the
// run's ending, waits for the end of the process instead.
void lock_for_creation() {
    AcquireSRWLockExclusive(&cleanup_lock);
    if (run_ending_claimed()) {
        ReleaseSRWLockExclusive(&cleanup_lock);
        wait_for_run_end();
    }
}

// Under the lock taken by lock_for_creation: the created child's process
// (and job) become the cleanup's to end; the lock is given up.
void register_child(HANDLE process, HANDLE job) {
    child_process_handle = process;
    child_job_handle = job;
    main_thread_waiting = true;
    child_created = true;
    ReleaseSRWLockExclusive(&cleanup_lock);
}

// Waits for the registered child `process` without a time limit, reads its
// exit code and cleans up.
int wait_and_clean_up(HANDLE process) {
    if (child_started_hook != nullptr)
        child_started_hook();
    wait_serving_session_end_window(process);

    AcquireSRWLockExclusive(&cleanup_lock);
    main_thread_waiting = false;
    process = child_process_handle;
    child_process_handle = nullptr;
    ReleaseSRWLockExclusive(&cleanup_lock);

    DWORD exit_code = 1;
    if (process != nullptr) {
        if (!process_calls.GetExitCodeProcess(process, &exit_code))
            exit_code = 1;
        CloseHandle(process);
    }
    TRACE(L"exit: code %lu (0x%08lX)", exit_code, exit_code);

    cleanup_child_and_directory();
    return static_cast<int>(exit_code);
}

} // namespace

int run_started_child(uint32_t (*start)(HANDLE* process, HANDLE* job),
                      void (*report)(uint32_t code)) {
    lock_for_creation();
    HANDLE process = nullptr;
    HANDLE job = nullptr;
    if (uint32_t code = start(&process, &job)) {
        ReleaseSRWLockExclusive(&cleanup_lock);
        report(code);
        abnormal_stop();
    }
    register_child(process, job);
    return wait_and_clean_up(process);
}

int run_child_instance() {
    fill_own_module_file_name();

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);

    build_child_command_line();
    if (trace_enabled)
        trace_start(L"child", own_module_file_name, launcher_argc);

    lock_for_creation();
    PROCESS_INFORMATION child = {};
    if (!process_calls.CreateProcessW(own_module_file_name, child_command_line, nullptr, nullptr,
                                      TRUE, NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup,
                                      &child)) {
        DWORD code = GetLastError();
        ReleaseSRWLockExclusive(&cleanup_lock);
        fatal_launch_error(code);
    }
    CloseHandle(child.hThread);
    register_child(child.hProcess, nullptr);
    return wait_and_clean_up(child.hProcess);
}

void cleanup_child_and_directory() {
    AcquireSRWLockExclusive(&cleanup_lock);

    if (child_process_handle != nullptr) {
        if (WaitForSingleObject(child_process_handle, child_grace_milliseconds) != WAIT_OBJECT_0) {
            if (child_job_handle != nullptr)
                TerminateJobObject(child_job_handle, 0);
            else
                TerminateProcess(child_process_handle, 0);
            child_terminated = true;
        }
        if (!main_thread_waiting) {
            CloseHandle(child_process_handle);
            child_process_handle = nullptr;
        }
    }
    // What the program started and left running ends with its job, as it
    // does when a child instance holds the job and ends.
    if (child_job_handle != nullptr) {
        CloseHandle(child_job_handle);
        child_job_handle = nullptr;
    }

    // Armed or not: an event that comes just before the extraction starts
    // must not find it writing afterwards, when nothing deletes any more.
    if (stop_writing_hook != nullptr)
        stop_writing_hook();
    if (deletion_start_hook != nullptr)
        deletion_start_hook();
    if (cleanup_armed.load()) {
        uint64_t started_ms = trace_enabled ? trace_clock_ms() : 0;
        bool traced = trace_enabled && target_directory_exists();
        wcscpy(deletion_list, target_directory_path);
        deletion_list[wcslen(deletion_list) + 1] = L'\0';
        bool may_help = attempt_deletion();
        int attempts = 1;
        for (int retry = 0; retry < deletion_retries && may_help && target_directory_exists();
             ++retry) {
            Sleep(deletion_pause_milliseconds);
            may_help = attempt_deletion();
            ++attempts;
        }
        if (traced)
            trace_line(L"cleanup: %ls %hs after %d attempts in %I64u ms", target_directory_path,
                       target_directory_exists() ? "left (something in it could not be removed)"
                                                 : "removed",
                       attempts, static_cast<unsigned long long>(trace_clock_ms() - started_ms));
    }

    ReleaseSRWLockExclusive(&cleanup_lock);
}

namespace {

// Whether the child has been created; if not, the calling thread claims the
// run's ending, so that no child is created afterwards (or waits for the
// end when another thread has it).
bool child_was_created_else_claim_ending() {
    AcquireSRWLockExclusive(&cleanup_lock);
    bool created = child_created;
    bool claimed = !created && try_claim_run_ending();
    ReleaseSRWLockExclusive(&cleanup_lock);
    if (!created && !claimed)
        wait_for_run_end();
    return created;
}

} // namespace

BOOL WINAPI console_control_handler(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: {
        // Before the child exists the event ends the run: its cleanup, then
        // the status of the event's default handling. Not through
        // ExitProcess, whose DLL detach code would run while the
        // extraction's threads, ended at an arbitrary point, may hold the
        // locks it needs (seen as a launcher that never ended).
        if (!child_was_created_else_claim_ending())
            end_run(STATUS_CONTROL_C_EXIT);
        // The child got the event too. One that ends by itself within its
        // grace (an application that handles the event and returns) has an
        // exit code for the main thread, whose wait has returned: the event
        // is handled, and the parent ends with that code. One that the
        // cleanup had to end ends the run with the event's status.
        cleanup_child_and_directory();
        AcquireSRWLockExclusive(&cleanup_lock);
        bool handled = !child_terminated;
        ReleaseSRWLockExclusive(&cleanup_lock);
        if (!handled)
            end_run(STATUS_CONTROL_C_EXIT);
        return TRUE;
    }
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // The system ends the process once the handlers have returned.
        run_ending_cleanup();
        break;
    default:
        break;
    }
    return FALSE;
}
