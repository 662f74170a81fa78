// The example application: a module exporting run_code. It prints the
// arguments it was given, the two variables that the launcher hands to it and
// its own path, and returns the number of arguments after argument 0 as its
// exit code.
#include <onefile/run_code.h>
#include <windows.h>

#include <string>

namespace {

void write_line(const std::wstring& line) {
    std::wstring text = line + L"\n";
    int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr,
                                   0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), utf8.data(), size,
                        nullptr, nullptr);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), utf8.data(), static_cast<DWORD>(utf8.size()),
              &written, nullptr);
}

std::wstring variable(const wchar_t* name) {
    wchar_t value[32768];
    DWORD length = GetEnvironmentVariableW(name, value, 32768);
    return length == 0 || length >= 32768 ? L"(absent)" : std::wstring(value, length);
}

} // namespace

int run_code(int argc, wchar_t** argv, const wchar_t* module_path) {
    write_line(L"hello from the packaged application");
    write_line(L"module: " + std::wstring(module_path));
    for (int i = 0; i < argc; ++i)
        write_line(L"argv[" + std::to_wstring(i) + L"] = " + argv[i]);
    for (const wchar_t* name : {L"MORVEL_ONEFILE_DIRECTORY", L"MORVEL_ORIGINAL_ARGV0"})
        write_line(std::wstring(name) + L" = " + variable(name));
    std::wstring data_file = std::wstring(module_path);
    data_file = data_file.substr(0, data_file.find_last_of(L'\\')) + L"\\data\\greeting.txt";
    write_line(L"data file: " + data_file +
               (GetFileAttributesW(data_file.c_str()) != INVALID_FILE_ATTRIBUTES ? L" (present)"
                                                                                 : L" (missing)"));
    return argc - 1;
}
