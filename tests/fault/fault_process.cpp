#include "tests/fault/fault_process.h"

#include "tests/support/process.h"

#include <vector>

namespace {

// Sets a variable for the processes started while it lives; restores the
// previous value afterwards.
class ScopedVariable {
  public:
    ScopedVariable(const wchar_t* name, const std::wstring& value) : name_(name) {
        wchar_t previous[4096];
        DWORD length = GetEnvironmentVariableW(name, previous, 4096);
        had_value_ = length > 0 && length < 4096;
        if (had_value_)
            previous_.assign(previous, length);
        SetEnvironmentVariableW(name, value.c_str());
    }
    ~ScopedVariable() { SetEnvironmentVariableW(name_, had_value_ ? previous_.c_str() : nullptr); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    const wchar_t* name_;
    bool had_value_ = false;
    std::wstring previous_;
};

HANDLE create_output_file(const std::wstring& path) {
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inheritable, CREATE_ALWAYS, 0, nullptr);
}

} // namespace

BoundedRun run_bounded(const std::wstring& exe, const std::wstring& arguments,
                       const std::wstring& temp, DWORD limit_ms,
                       const std::function<void(HANDLE process)>& while_running) {
    // The output goes to files beside the temporary folder, not to pipes: a
    // child instance that outlives a terminated parent cannot keep a reader
    // waiting.
    BoundedRun run;
    std::wstring out_path = temp + L".out";
    std::wstring err_path = temp + L".err";
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               &inheritable, OPEN_EXISTING, 0, nullptr);
    HANDLE out = create_output_file(out_path);
    HANDLE err = create_output_file(err_path);

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process = {};
    std::wstring line = L"\"" + exe + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
    BOOL created;
    {
        ScopedVariable tmp(L"TMP", temp);
        ScopedVariable temp_variable(L"TEMP", temp);
        created = CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                 nullptr, &startup, &process);
    }
    CloseHandle(input);
    CloseHandle(out);
    CloseHandle(err);
    run.started = created != FALSE;
    if (created) {
        if (while_running)
            while_running(process.hProcess);
        run.ended = WaitForSingleObject(process.hProcess, limit_ms) == WAIT_OBJECT_0;
        if (!run.ended)
            TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &run.exit_code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    read_file(out_path, run.out);
    read_file(err_path, run.err);
    DeleteFileW(out_path.c_str());
    DeleteFileW(err_path.c_str());
    return run;
}

TreeCount count_tree(const std::wstring& directory) {
    TreeCount count;
    for (const std::wstring& name : list_directory(directory)) {
        std::wstring path = directory + L"\\" + name;
        DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            TreeCount below = count_tree(path);
            count.files += below.files;
            count.directories += below.directories + 1;
        } else {
            ++count.files;
        }
    }
    return count;
}

std::wstring first_entry(const std::wstring& directory) {
    std::vector<std::wstring> names = list_directory(directory);
    return names.empty() ? std::wstring() : names.front();
}

std::wstring first_entry_matching(const std::wstring& pattern) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return L"";
    std::wstring name;
    do {
        std::wstring candidate = found.cFileName;
        if (candidate != L"." && candidate != L"..") {
            name = candidate;
            break;
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return name;
}
