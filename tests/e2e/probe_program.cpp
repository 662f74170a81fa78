// A test program for launchers packed with --exe, built twice from this one
// file: as a console program and as a GUI-subsystem one. It needs nothing
// but the C++ runtime and the tests' text conversion, so that it can be
// linked with the runtime inside or against the toolchain's runtime DLLs. What it does is chosen by
// argument 1:
//   exit N         returns N (decimal, or 0x... for a 32-bit pattern)
//   crash          writes through a null pointer
//   dump           prints its arguments, its current directory, its path and
//                  MORVEL_ONEFILE_DIRECTORY
//   print TEXT     prints TEXT and a line feed
//   report FILE    writes to FILE whether it has a console ("console=1") and
//                  whether its standard output is one ("stdout_console=1")
//   linger FILE    writes its process id into FILE, then sleeps 60 s
//   outlive FILE [breakaway]
//                  starts itself with "linger FILE" (asking to leave its job
//                  with "breakaway"), without standard handles, waits until
//                  FILE has the process id and returns 0 while that process
//                  still runs
//   look FILE TITLE
//                  writes into FILE its process id and whether a visible
//                  top-level window titled TITLE is there ("pid=N window=present" or
//                  "window=absent"), then sleeps 60 s
//   interrupt FILE writes FILE, then waits (at most 60 s) for Ctrl+C or
//                  Ctrl+Break, which its handler takes; prints "handled"
//                  and returns 42
// Text goes to standard output as UTF-8, or as characters on a console.
#include "tests/support/standard_output.h"

#include <windows.h>

#include <tlhelp32.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

bool write_text_file(const std::wstring& path, const std::string& text) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
              written == text.size();
    CloseHandle(file);
    return ok;
}

std::string read_text_file(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "";
    char buffer[64];
    DWORD read = 0;
    ReadFile(file, buffer, sizeof buffer, &read, nullptr);
    CloseHandle(file);
    return std::string(buffer, read);
}

// A value on one line: line feeds written as <LF>.
std::wstring one_line(std::wstring text) {
    for (size_t at = text.find(L'\n'); at != std::wstring::npos; at = text.find(L'\n', at))
        text.replace(at, 1, L"<LF>");
    return text;
}

int dump(int argc, wchar_t** argv) {
    std::wstring text = L"argc=" + std::to_wstring(argc) + L"\n";
    for (int i = 0; i < argc; ++i)
        text += L"argv[" + std::to_wstring(i) + L"]=" + one_line(argv[i]) + L"\n";
    wchar_t path[4096];
    DWORD length = GetCurrentDirectoryW(4096, path);
    text += L"cwd=" + std::wstring(path, length < 4096 ? length : 0) + L"\n";
    length = GetModuleFileNameW(nullptr, path, 4096);
    text += L"exe=" + std::wstring(path, length < 4096 ? length : 0) + L"\n";
    length = GetEnvironmentVariableW(L"MORVEL_ONEFILE_DIRECTORY", path, 4096);
    text += L"MORVEL_ONEFILE_DIRECTORY=" + std::wstring(path, length < 4096 ? length : 0) + L"\n";
    write_standard_output(text);
    return 0;
}

int report(const wchar_t* file) {
    HANDLE console =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    bool has_console = console != INVALID_HANDLE_VALUE || GetConsoleWindow() != nullptr;
    if (console != INVALID_HANDLE_VALUE)
        CloseHandle(console);
    // Wine quirk: the console that Wine makes for a program without a
    // display refuses every console call, GetConsoleMode included; its
    // handles are still character devices, which no missing handle is.
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    bool stdout_console = GetConsoleMode(out, &mode) != 0 || GetFileType(out) == FILE_TYPE_CHAR;
    return write_text_file(file,
                           std::string("console=") + (has_console ? "1" : "0") +
                               "\nconsole_window=" + (GetConsoleWindow() != nullptr ? "1" : "0") +
                               "\nstdout_console=" + (stdout_console ? "1" : "0") + "\n")
               ? 0
               : 3;
}

int outlive(const wchar_t* file, bool breakaway) {
    wchar_t self[4096];
    if (GetModuleFileNameW(nullptr, self, 4096) == 0)
        return 3;
    std::wstring line = L"\"" + std::wstring(self) + L"\" linger \"" + file + L"\"";
    // No standard handles: the test's pipes end with the launcher.
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(self, line.data(), nullptr, nullptr, FALSE,
                        breakaway ? CREATE_BREAKAWAY_FROM_JOB : 0, nullptr, nullptr, &startup,
                        &process))
        return 4;
    CloseHandle(process.hThread);
    for (int i = 0; i < 600 && read_text_file(file).empty(); ++i)
        Sleep(100);
    bool running = WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT;
    CloseHandle(process.hProcess);
    return running ? 0 : 5;
}

// The id of the process that created process `process_id`, 0 when the
// system does not list it.
DWORD parent_of(DWORD process_id) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    DWORD parent = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry))
        if (entry.th32ProcessID == process_id)
            parent = entry.th32ParentProcessID;
    CloseHandle(snapshot);
    return parent;
}

int parents() {
    DWORD parent = parent_of(GetCurrentProcessId());
    write_standard_output(L"parent=" + std::to_wstring(parent) + L" grandparent=" +
                          std::to_wstring(parent_of(parent)) + L"\n");
    return 0;
}

HANDLE interrupted;

BOOL WINAPI take_interrupt(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    SetEvent(interrupted);
    return TRUE;
}

int interrupt(const wchar_t* file) {
    interrupted = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(take_interrupt, TRUE);
    if (!write_text_file(file, "waiting"))
        return 3;
    if (WaitForSingleObject(interrupted, 60000) != WAIT_OBJECT_0)
        return 4;
    write_standard_output(L"handled\n");
    return 42;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    std::wstring command = argc > 1 ? argv[1] : L"";
    // First of all: a window that went before the program must be gone now.
    if (command == L"look" && argc > 3) {
        HWND window = FindWindowW(nullptr, argv[3]);
        bool present = window != nullptr && IsWindowVisible(window);
        write_text_file(argv[2], "pid=" + std::to_string(GetCurrentProcessId()) +
                                     (present ? " window=present" : " window=absent"));
        Sleep(60000);
        return 0;
    }
    if (command == L"exit" && argc > 2)
        return static_cast<int>(std::wcstoul(argv[2], nullptr, 0));
    if (command == L"crash") {
        volatile int* nowhere = nullptr;
        *nowhere = 1;
        return 0;
    }
    if (command == L"dump")
        return dump(argc, argv);
    if (command == L"print" && argc > 2) {
        write_standard_output(std::wstring(argv[2]) + L"\n");
        return 0;
    }
    if (command == L"report" && argc > 2)
        return report(argv[2]);
    if (command == L"linger" && argc > 2) {
        write_text_file(argv[2], std::to_string(GetCurrentProcessId()));
        Sleep(60000);
        return 0;
    }
    if (command == L"outlive" && argc > 2)
        return outlive(argv[2], argc > 3 && std::wstring(argv[3]) == L"breakaway");
    if (command == L"interrupt" && argc > 2)
        return interrupt(argv[2]);
    if (command == L"parents")
        return parents();
    write_standard_output(
        L"usage: exit N | crash | dump | print TEXT | report FILE | linger FILE | "
        L"outlive FILE [breakaway] | look FILE TITLE | interrupt FILE | parents\n");
    return 2;
}
