// A stand-in for a script runtime (node.exe, python.exe, java.exe), packed
// with --exe and the script it runs: argument 1 names the script, which it
// reads. The script is a title line, then environment variable names, one
// per line; the host prints, as "name=value" lines:
//   script=<the script's title>         (or "<unreadable>")
//   argc=N, argv[0]..argv[N-1]=...      what it was given, line feeds as <LF>
//   env[NAME]=VALUE | <absent>          each variable that the script names
//   console_window=0|1                  whether GetConsoleWindow() names one
// on its standard output as UTF-8 (as characters on a console), and returns
// 0, or 3 when the script cannot be read.
#include "tests/support/standard_output.h"
#include "tests/support/utf8_text.h"

#include <windows.h>

#include <string>
#include <vector>

namespace {

bool read_script(const wchar_t* path, std::string& text) {
    HANDLE file =
        CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    char buffer[4096];
    DWORD read = 0;
    bool ok = ReadFile(file, buffer, sizeof buffer, &read, nullptr) != FALSE;
    CloseHandle(file);
    text.assign(buffer, read);
    return ok;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            lines.push_back(line);
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

std::wstring one_line(std::wstring text) {
    for (size_t at = text.find(L'\n'); at != std::wstring::npos; at = text.find(L'\n', at))
        text.replace(at, 1, L"<LF>");
    return text;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    std::string script;
    bool readable = argc > 1 && read_script(argv[1], script);
    std::vector<std::string> names = lines_of(script);
    std::wstring text =
        L"script=" +
        (readable ? widen(names.empty() ? "" : names[0]) : std::wstring(L"<unreadable>")) + L"\n";
    text += L"argc=" + std::to_wstring(argc) + L"\n";
    for (int i = 0; i < argc; ++i)
        text += L"argv[" + std::to_wstring(i) + L"]=" + one_line(argv[i]) + L"\n";
    for (size_t i = 1; i < names.size(); ++i) {
        std::wstring wide_name = widen(names[i]);
        std::vector<wchar_t> value(32768);
        SetLastError(ERROR_SUCCESS);
        DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), 32768);
        bool present = length > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
        text += L"env[" + wide_name + L"]=" +
                (present ? std::wstring(value.data(), length < 32768 ? length : 0)
                         : std::wstring(L"<absent>")) +
                L"\n";
    }
    text +=
        std::wstring(L"console_window=") + (GetConsoleWindow() != nullptr ? L"1" : L"0") + L"\n";
    write_standard_output(text);
    return readable ? 0 : 3;
}
