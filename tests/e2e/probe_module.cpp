// A test application module. What run_code does is chosen by argument 1:
//   exit N        returns N (decimal, or 0x... for a 32-bit pattern)
//   crash         writes through a null pointer
//   dump          prints its arguments, module path, hand-over variables and
//                 whether user32.dll is loaded in its process
//   env NAMES..   prints NAME=value for each variable (as dump does them)
//   copy DIR      copies the module's directory tree into DIR, returns 0
//   spawn ARGS..  starts the running executable again with ARGS, returns its
//                 exit code
//   restart FILE ARGS..  starts the running executable again with ARGS and
//                 without inherited handles, writes restarted=<its process
//                 id>, waits until FILE exists (at most 60 s), returns 0
//   wait FILE MS  writes its process id into FILE, then sleeps MS
//                 milliseconds, returns 77
//   hold FILE GO  writes its process id into FILE, then waits until GO
//                 exists (at most 60 s), returns 77
//   stdin         echoes standard input to standard output
//   handles FILE  writes to FILE what the three standard handles and the C
//                 runtime streams above them are (see report_standard_stream)
//   write         writes write_marker_text through the C runtime's standard
//                 output and standard error without flushing them, then ends
//                 the process at once with exit code 5, without the
//                 runtime's exit processing
// Output is UTF-8 written straight to the standard output handle, except for
// `write`.
#include "tests/support/command_line_of.h"
#include "tests/support/utf8_text.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <string>

namespace {

void write_out(const std::wstring& text) {
    std::string utf8 = narrow(text);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), utf8.data(), static_cast<DWORD>(utf8.size()),
              &written, nullptr);
}

void dump_variable(const wchar_t* name) {
    static wchar_t value[32768];
    DWORD length = GetEnvironmentVariableW(name, value, 32768);
    write_out(std::wstring(name) + L"=" +
              (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND
                   ? L"<absent>"
                   : std::wstring(value, length)) +
              L"\n");
}

bool copy_tree(const std::wstring& from, const std::wstring& to) {
    CreateDirectoryW(to.c_str(), nullptr);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((from + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    bool ok = true;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            ok = copy_tree(from + L"\\" + name, to + L"\\" + name) && ok;
        else
            ok = CopyFileW((from + L"\\" + name).c_str(), (to + L"\\" + name).c_str(), FALSE) && ok;
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return ok;
}

// A line feed in a dumped value is written as <LF>, so each value stays on
// its line.
std::wstring one_line(std::wstring text) {
    for (size_t at = text.find(L'\n'); at != std::wstring::npos; at = text.find(L'\n', at))
        text.replace(at, 1, L"<LF>");
    return text;
}

// Starts the running executable again with the arguments after argv[1];
// `inherit` passes this process's inheritable handles on.
bool start_self(int argc, wchar_t** argv, bool inherit, PROCESS_INFORMATION& process) {
    wchar_t self[4096];
    GetModuleFileNameW(nullptr, self, 4096);
    std::wstring line = command_line_of(self, argc - 2, argv + 2);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    return CreateProcessW(self, line.data(), nullptr, nullptr, inherit ? TRUE : FALSE, 0, nullptr,
                          nullptr, &startup, &process) != FALSE;
}

int spawn_self(int argc, wchar_t** argv) {
    PROCESS_INFORMATION process = {};
    if (!start_self(argc, argv, true, process))
        return 1000;
    write_out(L"spawned=" + std::to_wstring(process.dwProcessId) + L"\n");
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

// Waits until `path` exists, at most 60 s.
void wait_for_file(const wchar_t* path) {
    for (int i = 0; i < 6000 && GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES; ++i)
        Sleep(10);
}

// What an application that restarts itself does: the launcher's file started
// again without inherited handles, and this run ends without waiting for the
// new one, once `ready` shows that the new one has got going.
int restart_self(int argc, wchar_t** argv, const wchar_t* ready) {
    PROCESS_INFORMATION process = {};
    if (!start_self(argc, argv, false, process))
        return 1000;
    write_out(L"restarted=" + std::to_wstring(process.dwProcessId) + L"\n");
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    wait_for_file(ready);
    return 0;
}

} // namespace

namespace {

// What `write` writes, after "stdout " and "stderr ".
constexpr wchar_t write_marker_text[] = L"marker caf\u00e9 \u20ac\n";

// The kernel's name of the object under `handle`, "" when it has none.
std::wstring object_name(HANDLE handle) {
    using QueryObject = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    auto query = reinterpret_cast<QueryObject>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
    struct ObjectName {
        USHORT length;
        USHORT maximum_length;
        const wchar_t* buffer;
    };
    constexpr int object_name_information = 1;
    alignas(ObjectName) unsigned char information[4096] = {};
    ULONG size = 0;
    if (query == nullptr ||
        query(handle, object_name_information, information, sizeof information, &size) != 0)
        return L"";
    const auto* name = reinterpret_cast<const ObjectName*>(information);
    return name->buffer == nullptr ? L"" : std::wstring(name->buffer, name->length / 2);
}

// Whether `handle` is open on the null device: its object has the name of a
// handle opened on "NUL" here.
bool is_null_device(HANDLE handle) {
    HANDLE null_device = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
    if (null_device == INVALID_HANDLE_VALUE)
        return false;
    std::wstring name = object_name(null_device);
    CloseHandle(null_device);
    return !name.empty() && object_name(handle) == name;
}

// "none" (null), "invalid", "console-output", "console-input", "null-device",
// "file", "pipe", "character-device" or "unknown".
const wchar_t* handle_kind(HANDLE handle) {
    if (handle == nullptr)
        return L"none";
    if (handle == INVALID_HANDLE_VALUE)
        return L"invalid";
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) {
        CONSOLE_SCREEN_BUFFER_INFO screen;
        return GetConsoleScreenBufferInfo(handle, &screen) ? L"console-output" : L"console-input";
    }
    switch (GetFileType(handle)) {
    case FILE_TYPE_DISK:
        return L"file";
    case FILE_TYPE_PIPE:
        return L"pipe";
    case FILE_TYPE_CHAR:
        return is_null_device(handle) ? L"null-device" : L"character-device";
    default:
        return L"unknown";
    }
}

// The translation mode of the stream's descriptor: "none" without one, else
// "text", "binary" or "wide" (every wide mode, UTF-8 text mode among them).
// Read by setting a mode and putting the previous one back; the runtime
// reports UTF-8 text mode as a plain wide mode, so that is put back as
// UTF-8 text mode, the only wide mode the launcher sets.
const wchar_t* stream_mode(FILE* stream) {
    int descriptor = _fileno(stream);
    int previous = descriptor < 0 ? -1 : _setmode(descriptor, _O_TEXT);
    if (previous == -1)
        return L"none";
    bool wide = (previous & (_O_WTEXT | _O_U16TEXT | _O_U8TEXT)) != 0;
    _setmode(descriptor, wide ? _O_U8TEXT : previous);
    return wide ? L"wide" : previous == _O_BINARY ? L"binary" : L"text";
}

// Lines "<name>.kind", "<name>.console_mode" (hexadecimal, "-" for no
// console), "<name>.stream" (stream_mode) and "<name>.under_stream" (whether
// the standard handle is the handle under the stream's descriptor).
std::wstring report_standard_stream(const wchar_t* name, DWORD handle_id, FILE* stream) {
    HANDLE handle = GetStdHandle(handle_id);
    DWORD mode = 0;
    wchar_t console_mode[16] = L"-";
    if (GetConsoleMode(handle, &mode))
        swprintf(console_mode, 16, L"%lx", mode);
    int descriptor = _fileno(stream);
    bool under_stream =
        descriptor >= 0 && reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)) == handle;
    std::wstring prefix = std::wstring(name) + L".";
    return prefix + L"kind=" + handle_kind(handle) + L"\n" + prefix + L"console_mode=" +
           console_mode + L"\n" + prefix + L"stream=" + stream_mode(stream) + L"\n" + prefix +
           L"under_stream=" + (under_stream ? L"yes" : L"no") + L"\n";
}

int report_handles(const wchar_t* path) {
    std::wstring report = report_standard_stream(L"out", STD_OUTPUT_HANDLE, stdout) +
                          report_standard_stream(L"err", STD_ERROR_HANDLE, stderr) +
                          report_standard_stream(L"in", STD_INPUT_HANDLE, stdin);
    std::string bytes = narrow(report);
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    bool ok = file != INVALID_HANDLE_VALUE &&
              WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return ok ? 0 : 1;
}

// Writes `text` as an application does on a stream of that mode: wide
// characters on a stream in a wide mode, UTF-8 bytes on any other (the
// narrow conversion of the ordinary text mode cannot carry the text). No
// flush: only an unbuffered stream has passed the text on at once.
void write_stream(FILE* stream, const std::wstring& text) {
    if (std::wstring(stream_mode(stream)) == L"wide")
        fputws(text.c_str(), stream);
    else
        fputs(narrow(text).c_str(), stream);
}

} // namespace

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t** argv,
                                              const wchar_t* module_path) {
    std::wstring command = argc > 1 ? argv[1] : L"";
    if (command == L"exit" && argc > 2)
        return argv[2][0] == L'-' ? static_cast<int>(wcstol(argv[2], nullptr, 0))
                                  : static_cast<int>(wcstoul(argv[2], nullptr, 0));
    if (command == L"crash") {
        // The unhandled fault ends the process with its exception code, as
        // it would without a debugger; no crash dialog or debugger is started
        // (Wine's would keep the test's pipes open).
        SetUnhandledExceptionFilter(
            [](EXCEPTION_POINTERS*) -> LONG { return EXCEPTION_EXECUTE_HANDLER; });
        *static_cast<volatile int*>(nullptr) = 1;
        return 0;
    }
    if (command == L"dump") {
        write_out(L"argc=" + std::to_wstring(argc) + L"\n");
        for (int i = 0; i < argc; ++i)
            write_out(L"argv[" + std::to_wstring(i) + L"]=" + one_line(argv[i]) + L"\n");
        write_out(L"module=" + std::wstring(module_path) + L"\n");
        for (const wchar_t* name :
             {L"MORVEL_ONEFILE_PARENT", L"MORVEL_ONEFILE_START", L"MORVEL_ONEFILE_TIME_US",
              L"MORVEL_ONEFILE_RANDOM", L"MORVEL_ONEFILE_DIRECTORY", L"MORVEL_ORIGINAL_ARGV0"})
            dump_variable(name);
        write_out(L"pid=" + std::to_wstring(GetCurrentProcessId()) + L"\n");
        for (const wchar_t* dll : {L"user32", L"shell32", L"advapi32"})
            write_out(dll + std::wstring(L"=") +
                      (GetModuleHandleW((dll + std::wstring(L".dll")).c_str()) != nullptr
                           ? L"loaded"
                           : L"absent") +
                      L"\n");
        return 0;
    }
    if (command == L"env") {
        for (int i = 2; i < argc; ++i)
            dump_variable(argv[i]);
        return 0;
    }
    if (command == L"copy" && argc > 2) {
        std::wstring directory = module_path;
        directory.resize(directory.find_last_of(L'\\'));
        return copy_tree(directory, argv[2]) ? 0 : 1;
    }
    if (command == L"spawn")
        return spawn_self(argc, argv);
    if (command == L"restart" && argc > 2)
        return restart_self(argc - 1, argv + 1, argv[2]);
    if (command == L"wait" && argc > 3) {
        std::string pid = std::to_string(GetCurrentProcessId());
        HANDLE marker = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        WriteFile(marker, pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr);
        CloseHandle(marker);
        Sleep(static_cast<DWORD>(wcstoul(argv[3], nullptr, 10)));
        return 77;
    }
    if (command == L"hold" && argc > 3) {
        std::string pid = std::to_string(GetCurrentProcessId());
        HANDLE marker = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        WriteFile(marker, pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr);
        CloseHandle(marker);
        wait_for_file(argv[3]);
        return 77;
    }
    if (command == L"handles" && argc > 2)
        return report_handles(argv[2]);
    if (command == L"write") {
        write_stream(stdout, std::wstring(L"stdout ") + write_marker_text);
        write_stream(stderr, std::wstring(L"stderr ") + write_marker_text);
        TerminateProcess(GetCurrentProcess(), 5);
    }
    if (command == L"stdin") {
        char buffer[4096];
        DWORD got = 0, written = 0;
        while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) &&
               got > 0)
            WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), buffer, got, &written, nullptr);
        return 0;
    }
    return 0;
}
