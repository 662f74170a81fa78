#include "runner/program_lifecycle.h"

#include "launcher/error_reporting.h"
#include "runner/program_command_line.h"

#include <windows.h>

#include <atomic>

namespace {

// The running program, for the control handler's thread.
std::atomic<HANDLE> program_process{nullptr};

// Ctrl+C and Ctrl+Break reach the program too (it shares the console and the
// process group), which handles them as it would without the launcher: the
// runner only goes on waiting. Close, logoff and shutdown end the runner's
// process when the handler returns, and with it the job and the program: the
// handler returns once the program has ended (or the system's time for the
// event has run out and it ends them all).
BOOL WINAPI program_control_handler(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        if (HANDLE process = program_process.load())
            WaitForSingleObject(process, INFINITE);
        return TRUE;
    default:
        return FALSE;
    }
}

[[noreturn]] void fail_to_launch(DWORD code) {
    fatal_program_launch_error(program_path, code);
}

// A job that ends its processes once its last handle, the runner's, is
// closed: at the latest when the runner's process ends. The handle is not
// inheritable, so no process of the program's can keep the job alive.
HANDLE create_program_job() {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr)
        fail_to_launch(GetLastError());
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits))
        fail_to_launch(GetLastError());
    return job;
}

bool valid_handle(HANDLE handle) {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

} // namespace

int run_program() {
    if (!SetConsoleCtrlHandler(program_control_handler, TRUE))
        fatal_error("Error, failed to register signal handler.");
    HANDLE job = create_program_job();

    // The launcher's standard handles, as it passes them to its child. A
    // launcher started without any (from the desktop) passes none, so that a
    // console program gets the handles of the console that the system makes
    // for it, as it would started alone.
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    if (valid_handle(startup.hStdInput) || valid_handle(startup.hStdOutput) ||
        valid_handle(startup.hStdError))
        startup.dwFlags = STARTF_USESTDHANDLES;
    else
        startup.hStdInput = startup.hStdOutput = startup.hStdError = nullptr;

    // No console flag and no new process group: a console program shares the
    // launcher's console, or gets one of its own where the launcher has none;
    // a GUI program gets none. Suspended until it is in the job, so that
    // nothing it starts escapes it.
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(program_path, program_command_line, nullptr, nullptr, TRUE,
                        CREATE_SUSPENDED, nullptr, nullptr, &startup, &process))
        fail_to_launch(GetLastError());
    if (!AssignProcessToJobObject(job, process.hProcess)) {
        DWORD code = GetLastError();
        TerminateProcess(process.hProcess, code);
        fail_to_launch(code);
    }
    program_process.store(process.hProcess);
    if (ResumeThread(process.hThread) == static_cast<DWORD>(-1)) {
        DWORD code = GetLastError();
        TerminateProcess(process.hProcess, code);
        fail_to_launch(code);
    }
    CloseHandle(process.hThread);

    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exit_code = 1;
    if (!GetExitCodeProcess(process.hProcess, &exit_code))
        exit_code = 1;
    // The process handle stays open for the control handler's thread; the job
    // handle until the process ends.
    return static_cast<int>(exit_code);
}
