#include "child/child_lifecycle.h"

#include "base/error_reporting.h"
#include "base/run_state.h"
#include "child/command_line.h"
#include "child/directory_tree_deletion.h"
#include "child/process_calls.h"

#include <shellapi.h>

#include <cwchar>

// The main thread and the console control handler's threads share the child's
// process handle and the target directory. One lock serialises them:
// - child_process_handle is read and written only under the lock;
// - a cleanup runs wholly under the lock, so two deletions never overlap (the
//   tree deletion's static buffers rely on that);
// - the handle is closed only by the thread that takes it out, and never
//   while the main thread waits on it (main_thread_waiting): a cleanup on the
//   handler's thread then ends the child but leaves the closing to the main
//   thread, whose wait returns once the child is gone.

void (*stop_writing_hook)() = nullptr;
void (*child_started_hook)() = nullptr;
void (*deletion_start_hook)() = nullptr;

namespace {

constexpr DWORD child_grace_milliseconds = 5000;
constexpr int deletion_retries = 20;
constexpr DWORD deletion_pause_milliseconds = 100;

SRWLOCK cleanup_lock = SRWLOCK_INIT;
HANDLE child_process_handle;
bool main_thread_waiting;
// Whether the child was created, and whether a cleanup ended it: a child
// that was created and not ended by a cleanup ended by itself.
bool child_created;
bool child_terminated;

// The target directory as a shell path list: the path, its NUL, one more NUL.
wchar_t deletion_list[target_directory_capacity + 1];

// Returns once no cleanup is running on another thread: the wait that a
// reported failure makes before the process ends, so that an interrupt's
// cleanup is not cut short by the end of the process.
void wait_for_running_cleanup() {
    AcquireSRWLockExclusive(&cleanup_lock);
    ReleaseSRWLockExclusive(&cleanup_lock);
}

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

} // namespace

int run_child_instance() {
    fill_own_module_file_name();

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);

    build_child_command_line();

    PROCESS_INFORMATION child = {};
    if (!process_calls.CreateProcessW(own_module_file_name, child_command_line, nullptr, nullptr,
                                      TRUE, NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup,
                                      &child))
        fatal_launch_error(GetLastError());
    CloseHandle(child.hThread);

    AcquireSRWLockExclusive(&cleanup_lock);
    child_process_handle = child.hProcess;
    main_thread_waiting = true;
    child_created = true;
    ReleaseSRWLockExclusive(&cleanup_lock);

    if (child_started_hook != nullptr)
        child_started_hook();

    WaitForSingleObject(child.hProcess, INFINITE);

    AcquireSRWLockExclusive(&cleanup_lock);
    main_thread_waiting = false;
    HANDLE process = child_process_handle;
    child_process_handle = nullptr;
    ReleaseSRWLockExclusive(&cleanup_lock);

    DWORD exit_code = 1;
    if (process != nullptr) {
        if (!process_calls.GetExitCodeProcess(process, &exit_code))
            exit_code = 1;
        CloseHandle(process);
    }

    cleanup_child_and_directory();
    return static_cast<int>(exit_code);
}

void cleanup_child_and_directory() {
    set_reported_failure_wait(wait_for_running_cleanup);
    AcquireSRWLockExclusive(&cleanup_lock);

    if (child_process_handle != nullptr) {
        if (WaitForSingleObject(child_process_handle, child_grace_milliseconds) != WAIT_OBJECT_0) {
            TerminateProcess(child_process_handle, 0);
            child_terminated = true;
        }
        if (!main_thread_waiting) {
            CloseHandle(child_process_handle);
            child_process_handle = nullptr;
        }
    }

    // Armed or not: an event that comes just before the extraction starts
    // must not find it writing afterwards, when nothing deletes any more.
    if (stop_writing_hook != nullptr)
        stop_writing_hook();
    if (deletion_start_hook != nullptr)
        deletion_start_hook();
    if (cleanup_armed.load()) {
        wcscpy(deletion_list, target_directory_path);
        deletion_list[wcslen(deletion_list) + 1] = L'\0';
        bool may_help = attempt_deletion();
        for (int retry = 0; retry < deletion_retries && may_help && target_directory_exists();
             ++retry) {
            Sleep(deletion_pause_milliseconds);
            may_help = attempt_deletion();
        }
    }

    ReleaseSRWLockExclusive(&cleanup_lock);
}

BOOL WINAPI console_control_handler(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: {
        cleanup_child_and_directory();
        // A child that ended by itself within its grace (an application that
        // handles the event and returns) has an exit code for the main
        // thread, whose wait has returned: the event is handled, and the
        // parent ends with that code. Otherwise the process ends here with
        // the status of the event's default handling, its cleanup done: not
        // through ExitProcess, whose DLL detach code would run while the
        // extraction's threads, ended at an arbitrary point, may hold the
        // locks it needs (seen as a launcher that never ended).
        AcquireSRWLockExclusive(&cleanup_lock);
        bool handled = child_created && !child_terminated;
        ReleaseSRWLockExclusive(&cleanup_lock);
        if (!handled)
            TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
        return handled ? TRUE : FALSE;
    }
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        cleanup_child_and_directory();
        break;
    default:
        break;
    }
    return FALSE;
}
