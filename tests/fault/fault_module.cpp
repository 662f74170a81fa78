// The application module of the fault suite. What run_code does is chosen by
// argument 1:
//   exit N          returns N
//   hold FILE MS    writes its process id to FILE (complete when it appears),
//                   sleeps MS milliseconds, returns 77
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

// Writes the process id beside FILE, then renames it into place, so that a
// reader never sees a partial number.
void write_process_id(const std::wstring& path) {
    std::string text = std::to_string(GetCurrentProcessId());
    std::wstring partial = path + L".partial";
    HANDLE file =
        CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

} // namespace

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t** argv, const wchar_t*) {
    std::wstring command = argc > 1 ? argv[1] : L"";
    if (command == L"exit" && argc > 2)
        return static_cast<int>(wcstol(argv[2], nullptr, 10));
    if (command == L"hold" && argc > 3) {
        write_process_id(argv[2]);
        Sleep(static_cast<DWORD>(wcstoul(argv[3], nullptr, 10)));
        return 77;
    }
    return 0;
}
