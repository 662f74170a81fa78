#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <tlhelp32.h>

#include <cwchar>
#include <map>
#include <thread>

namespace {

// Drains one pipe into `sink` until the writer closes it.
void drain(HANDLE pipe, std::string* sink) {
    char buffer[4096];
    DWORD got = 0;
    // ReadFile fails once every write end is closed and the pipe is empty, which is the normal end
    // of this loop.
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0)
        sink->append(buffer, got);
}

// The current environment with `changes` applied, as a sorted block.
std::wstring environment_block(const std::vector<std::wstring>& changes) {
    std::map<std::wstring, std::wstring> variables;
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* entry = block; *entry != 0; entry += wcslen(entry) + 1) {
        std::wstring text = entry;
        // The search starts at index 1 because Windows keeps entries whose name begins with an
        // equals sign: "=C:=C:\dir" becomes the name "=C:" with the value "C:\dir".
        size_t equals = text.find(L'=', 1);
        if (equals != std::wstring::npos)
            variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    FreeEnvironmentStringsW(block);
    for (const std::wstring& change : changes) {
        size_t equals = change.find(L'=');
        std::wstring name = change.substr(0, equals);
        // Names are compared without case, so a change to PATH replaces an entry stored as Path
        // instead of adding a second one. The old entry goes first in any case; "TMP=" and "TMP"
        // put nothing back.
        for (auto it = variables.begin(); it != variables.end();) {
            it = _wcsicmp(it->first.c_str(), name.c_str()) == 0 ? variables.erase(it) : ++it;
        }
        if (equals != std::wstring::npos && equals + 1 < change.size())
            variables[name] = change.substr(equals + 1);
    }
    std::wstring result;
    for (const auto& [name, value] : variables)
        result += name + L"=" + value + L'\0';
    result += L'\0';
    return result;
}

// The three standard handles of a program and the test's ends of them.
struct StandardHandles {
    HANDLE input = INVALID_HANDLE_VALUE; // the program's ends, inheritable
    HANDLE out = INVALID_HANDLE_VALUE;
    HANDLE err = INVALID_HANDLE_VALUE;
    HANDLE input_writer = nullptr; // the test's ends, pipes only
    HANDLE out_reader = nullptr;
    HANDLE err_reader = nullptr;
};

bool open_pipes(StandardHandles& handles) {
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    if (!CreatePipe(&handles.input, &handles.input_writer, &inheritable, 0) ||
        !CreatePipe(&handles.out_reader, &handles.out, &inheritable, 0) ||
        !CreatePipe(&handles.err_reader, &handles.err, &inheritable, 0))
        return false;
    // CreatePipe made both ends inheritable. A program that inherited input_writer would hold its
    // own standard input open and never see the end of it.
    SetHandleInformation(handles.input_writer, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(handles.out_reader, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(handles.err_reader, HANDLE_FLAG_INHERIT, 0);
    return true;
}

// Sharing for reading and writing lets read_file open the file even while a surviving descendant
// still holds the inherited handle.
HANDLE create_output_file(const std::wstring& path) {
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inheritable, CREATE_ALWAYS, 0, nullptr);
}

void open_files(StandardHandles& handles, const std::wstring& output_files) {
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    handles.input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                &inheritable, OPEN_EXISTING, 0, nullptr);
    handles.out = create_output_file(output_files + L".out");
    handles.err = create_output_file(output_files + L".err");
}

void close_handle(HANDLE& handle) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
    handle = nullptr;
}

} // namespace

ProcessResult run_process(const std::wstring& application, const std::wstring& command_line,
                          const ProcessOptions& options) {
    ProcessResult result;
    result.exit_code = 0xFFFFFFFF;
    bool to_files = !options.output_files.empty();
    StandardHandles handles;
    if (to_files) {
        open_files(handles, options.output_files);
    } else if (!open_pipes(handles)) {
        ADD_FAILURE() << "CreatePipe failed: " << GetLastError();
        return result;
    }

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = handles.input;
    startup.hStdOutput = handles.out;
    startup.hStdError = handles.err;
    PROCESS_INFORMATION process = {};
    // CreateProcessW may write into its command line buffer, so it gets a copy.
    std::wstring line = command_line;
    std::wstring environment = environment_block(options.environment);
    BOOL created = CreateProcessW(
        application.c_str(), line.data(), nullptr, nullptr, TRUE,
        CREATE_UNICODE_ENVIRONMENT | options.creation_flags, environment.data(),
        options.directory.empty() ? nullptr : options.directory.c_str(), &startup, &process);
    // Saved before the close calls, which could change the last error.
    DWORD create_error = GetLastError();
    // The program has its own copies now. If the test kept the write ends of out and err, the
    // drain threads would never see the end and the joins below would hang.
    close_handle(handles.input);
    close_handle(handles.out);
    close_handle(handles.err);
    result.started = created != FALSE;
    if (!created) {
        close_handle(handles.input_writer);
        close_handle(handles.out_reader);
        close_handle(handles.err_reader);
        ADD_FAILURE() << "cannot start " << narrow(application) << ": error " << create_error;
    } else {
        std::thread out_reader, err_reader;
        if (!to_files) {
            // The readers start before the input is written: a program that fills an output pipe
            // before reading all its input would otherwise block, and the WriteFile below with it.
            out_reader = std::thread(drain, handles.out_reader, &result.out);
            err_reader = std::thread(drain, handles.err_reader, &result.err);
            DWORD written = 0;
            if (!options.input.empty())
                WriteFile(handles.input_writer, options.input.data(),
                          static_cast<DWORD>(options.input.size()), &written, nullptr);
            close_handle(handles.input_writer);
        }
        if (options.while_running)
            options.while_running(process.hProcess);
        // The limit counts from here, so time spent writing the input or in while_running is not
        // included.
        result.ended = WaitForSingleObject(process.hProcess, options.limit_ms) == WAIT_OBJECT_0;
        if (!result.ended)
            TerminateProcess(process.hProcess, 1);
        // TerminateProcess can return before the process is gone; without this wait
        // GetExitCodeProcess could still report STILL_ACTIVE. After a normal end it returns at
        // once.
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &result.exit_code);
        if (!to_files) {
            // The threads append to result.out and result.err and read from these handles, so they
            // must finish before the handles are closed and the result is returned.
            out_reader.join();
            err_reader.join();
            close_handle(handles.out_reader);
            close_handle(handles.err_reader);
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    if (to_files) {
        // This also runs when the program could not be started, so that the files made by
        // open_files are cleaned up then too.
        read_file(options.output_files + L".out", result.out);
        read_file(options.output_files + L".err", result.err);
        DeleteFileW((options.output_files + L".out").c_str());
        DeleteFileW((options.output_files + L".err").c_str());
    }
    return result;
}

std::vector<DWORD> child_processes(DWORD parent) {
    std::vector<DWORD> children;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return children;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry))
        if (entry.th32ParentProcessID == parent)
            children.push_back(entry.th32ProcessID);
    CloseHandle(snapshot);
    return children;
}

std::wstring test_executable_directory() {
    wchar_t path[4096];
    DWORD length = GetModuleFileNameW(nullptr, path, 4096);
    std::wstring text(path, length);
    return text.substr(0, text.find_last_of(L'\\'));
}

std::wstring make_scratch_directory(const wchar_t* prefix) {
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    // With the prefix "run" in process 1234 the first call tries run_1234_1. A name that already
    // exists is passed over by counting on; any other error fails the test and returns a path that
    // was not created.
    static unsigned counter = 0;
    for (;;) {
        std::wstring path = std::wstring(temp) + prefix + L"_" +
                            std::to_wstring(GetCurrentProcessId()) + L"_" +
                            std::to_wstring(++counter);
        if (CreateDirectoryW(path.c_str(), nullptr))
            return path;
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            ADD_FAILURE() << "cannot create a scratch directory: " << GetLastError();
            return path;
        }
    }
}

// Works depth first, since RemoveDirectoryW takes only an empty directory. Results of single
// deletions are ignored; the final look at the path decides, so a path that never existed also
// gives true.
bool remove_tree(const std::wstring& path) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = found.cFileName;
            if (name == L"." || name == L"..")
                continue;
            std::wstring child = path + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                remove_tree(child);
            else
                DeleteFileW(child.c_str());
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(path.c_str());
    return GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES;
}

bool read_file(const std::wstring& path, std::string& content) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    // Cleared only after a successful open: on failure the caller's content stays as it was.
    content.clear();
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        content.append(buffer, got);
    CloseHandle(file);
    return true;
}

bool write_file(const std::wstring& path, const std::string& content) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    BOOL ok =
        WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(file);
    // WriteFile takes a 32-bit size; comparing with the full size makes content of 4 GiB or more
    // return false instead of passing as complete.
    return ok && written == content.size();
}

std::vector<std::wstring> list_directory(const std::wstring& directory) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        std::wstring name = found.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

// Recurses with a longer prefix: from an empty prefix, a.txt in the directory sub gets the key
// sub\a.txt. Empty directories leave no entry, and a file that cannot be opened is entered with
// empty content.
void read_tree(const std::wstring& directory, const std::wstring& prefix,
               std::map<std::wstring, std::string>& files) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            read_tree(directory + L"\\" + name, prefix + name + L"\\", files);
        } else {
            std::string content;
            read_file(directory + L"\\" + name, content);
            files[prefix + name] = content;
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

std::wstring environment_text(const wchar_t* name) {
    wchar_t value[4096];
    DWORD length = GetEnvironmentVariableW(name, value, 4096);
    // When the buffer is too small, the call returns the needed size including the NUL, so 4095
    // code units is the longest value that fits.
    return length == 0 || length >= 4096 ? std::wstring() : std::wstring(value, length);
}

HANDLE open_console_device(const wchar_t* name) {
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

std::vector<std::wstring> split_nul(const std::string& bytes) {
    std::vector<std::wstring> result;
    // Empty pieces are kept: the bytes "a\0\0b\0" give "a", "" and "b".
    for (size_t start = 0; start < bytes.size();) {
        size_t end = bytes.find('\0', start);
        result.push_back(widen(bytes.substr(start, end - start)));
        start = end + 1;
    }
    return result;
}

std::string system_text(DWORD code) {
    char* text = nullptr;
    // The call allocates the buffer and stores its address in `text`, hence the cast and the
    // LocalFree below. For a code without a message `text` stays null, which gives an empty result
    // and which LocalFree accepts.
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                       FORMAT_MESSAGE_ALLOCATE_BUFFER,
                   nullptr, code, 1033, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string result = text ? text : "";
    while (!result.empty() && (result.back() == '\r' || result.back() == '\n'))
        result.pop_back();
    LocalFree(text);
    return result;
}
