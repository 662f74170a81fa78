// A test application module. What run_code does is chosen by argument 1:
//   exit N        returns N (decimal, or 0x... for a 32-bit pattern)
//   crash         writes through a null pointer
//   dump          prints its arguments, module path and hand-over variables
//   copy DIR      copies the module's directory tree into DIR, returns 0
//   spawn ARGS..  starts the running executable again with ARGS, returns its
//                 exit code
//   wait FILE MS  creates FILE, then sleeps MS milliseconds, returns 0
//   stdin         echoes standard input to standard output
// Output is UTF-8 written straight to the standard output handle.
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

void write_out(const std::wstring& text) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                   0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size,
                        nullptr, nullptr);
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

// Quotes an argument for CommandLineToArgvW.
std::wstring quote(const std::wstring& argument) {
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, L'\\');
    return out + L"\"";
}

int spawn_self(int argc, wchar_t** argv) {
    wchar_t self[4096];
    GetModuleFileNameW(nullptr, self, 4096);
    std::wstring line = quote(self);
    for (int i = 2; i < argc; ++i)
        line += L" " + quote(argv[i]);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process))
        return 1000;
    write_out(L"spawned=" + std::to_wstring(process.dwProcessId) + L"\n");
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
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
        return 0;
    }
    if (command == L"copy" && argc > 2) {
        std::wstring directory = module_path;
        directory.resize(directory.find_last_of(L'\\'));
        return copy_tree(directory, argv[2]) ? 0 : 1;
    }
    if (command == L"spawn")
        return spawn_self(argc, argv);
    if (command == L"wait" && argc > 3) {
        HANDLE marker = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        CloseHandle(marker);
        Sleep(static_cast<DWORD>(wcstoul(argv[3], nullptr, 10)));
        return 0;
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
