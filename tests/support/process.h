// Running programs from tests: a command line in, the full 32-bit exit code
// and everything written to standard output and standard error out.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct ProcessResult {
    DWORD exit_code = 0;
    std::string out;
    std::string err;
};

struct ProcessOptions {
    // Bytes written to the program's standard input (closed afterwards).
    std::string input;
    // Environment changes for this program only: name=value, or name= to remove.
    std::vector<std::wstring> environment;
    // Current directory of the program; empty for the test's own.
    std::wstring directory;
    // Creation flags added to CREATE_UNICODE_ENVIRONMENT.
    DWORD creation_flags = 0;
};

// Starts `application` with `command_line` (argument 0 included), its three
// standard handles on pipes, and waits for it. Fails the test (and returns an
// exit code of 0xFFFFFFFF) when the program cannot be started.
ProcessResult run_process(const std::wstring& application, const std::wstring& command_line,
                          const ProcessOptions& options = {});

// The directory that holds the running test executable, without a final backslash.
std::wstring test_executable_directory();

// A fresh empty directory below the temporary folder; removed by the caller
// with remove_tree when done.
std::wstring make_scratch_directory(const wchar_t* prefix);
// Deletes a directory tree; true when nothing is left.
bool remove_tree(const std::wstring& path);

// Reads a whole file; false when it cannot be opened.
bool read_file(const std::wstring& path, std::string& content);
// Writes a whole file, replacing it.
bool write_file(const std::wstring& path, const std::string& content);

// Names directly in `directory`, "." and ".." left out.
std::vector<std::wstring> list_directory(const std::wstring& directory);

// The system's US English text for `code` with its trailing CR/LF removed:
// what the launcher's system error lines carry.
std::string system_text(DWORD code);

// The environment variable `name`; "" when it is unset or 4096 code units
// long or more.
std::wstring environment_text(const wchar_t* name);

// Opens the console device `name` ("CONOUT$", "CONIN$") for reading and
// writing; INVALID_HANDLE_VALUE when there is no console.
HANDLE open_console_device(const wchar_t* name);

// The NUL-terminated pieces of `bytes`, as UTF-16.
std::vector<std::wstring> split_nul(const std::string& bytes);

std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& wide);
