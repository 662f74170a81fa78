#include "runner/program_lifecycle.h"

#include "base/error_reporting.h"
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

// A job that ends its processes once its last handle, the starter's, is
// closed: at the latest when the starting process ends. The handle is not
// inheritable, so no process of the program's can keep the job alive.
// @return the job, or nullptr with the system's error code left.
HANDLE create_program_job() {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr)
        return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        DWORD code = GetLastError();
        CloseHandle(job);
        SetLastError(code);
        return nullptr;
    }
    return job;
}

// Ends what a failed start made, then gives back its error code.
uint32_t give_up_start(DWORD code, HANDLE job, const PROCESS_INFORMATION& process) {
    if (process.hProcess != nullptr) {
        TerminateProcess(process.hProcess, code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(job);
    return code;
}

bool valid_handle(HANDLE handle) {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

// Whether this process is attached to a console, with a window or without
// one: its screen buffer opens.
bool has_console() {
    HANDLE screen =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (screen == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(screen);
    return true;
}

} // namespace

uint32_t start_program(StartedProgram* started) {
    HANDLE job = create_program_job();
    if (job == nullptr)
        return GetLastError();

    // The launcher's standard handles, as it passes them to its child. A
    // launcher started without any (from the desktop) passes none, so that a
    // console program gets the handles of the console that the system makes
    // for it, as it would started alone.
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    bool has_handles = valid_handle(startup.hStdInput) || valid_handle(startup.hStdOutput) ||
                       valid_handle(startup.hStdError);
    if (has_handles)
        startup.dwFlags = STARTF_USESTDHANDLES;
    else
        startup.hStdInput = startup.hStdOutput = startup.hStdError = nullptr;

    // A console program behaves as if its caller had started it: it shares
    // the launcher's console; without one, where another program holds the
    // launcher's handles (it captures the output), it gets a console without
    // a window, its handles the launcher's; started from the desktop, a
    // console of its own. A GUI program gets none either way. No new process
    // group. Suspended until it is in the job, so that nothing it starts
    // escapes it.
    DWORD flags = CREATE_SUSPENDED;
    if (has_handles && !has_console())
        flags |= CREATE_NO_WINDOW;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(program_path, program_command_line, nullptr, nullptr, TRUE, flags, nullptr,
                        nullptr, &startup, &process)) {
        DWORD code = GetLastError();
        process = {};
        return give_up_start(code, job, process);
    }
    if (!AssignProcessToJobObject(job, process.hProcess))
        return give_up_start(GetLastError(), job, process);
    if (ResumeThread(process.hThread) == static_cast<DWORD>(-1))
        return give_up_start(GetLastError(), job, process);
    CloseHandle(process.hThread);
    started->process = process.hProcess;
    started->job = job;
    return 0;
}

int run_program() {
    if (!SetConsoleCtrlHandler(program_control_handler, TRUE))
        fatal_error("Error, failed to register signal handler.");
    StartedProgram started = {};
    if (uint32_t code = start_program(&started))
        fatal_program_launch_error(program_path, code);
    program_process.store(started.process);

    WaitForSingleObject(started.process, INFINITE);
    DWORD exit_code = 1;
    if (!GetExitCodeProcess(started.process, &exit_code))
        exit_code = 1;
    // The process handle stays open for the control handler's thread; the job
    // handle until the process ends.
    return static_cast<int>(exit_code);
}
