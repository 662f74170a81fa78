// Running programs from tests: a command line in, the full 32-bit exit code
// and everything written to standard output and standard error out. The one
// process runner of the test programs.
#pragma once

#include "tests/support/utf8_text.h"

#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

struct ProcessResult {
    bool started = false;
    // False when the program was still running at the time limit (it was
    // then terminated).
    bool ended = false;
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
    // The longest wait for the program's end, in milliseconds.
    DWORD limit_ms = INFINITE;
    // Called with the process once the program has started, before the wait.
    std::function<void(HANDLE process)> while_running;
    // When not empty: standard input on NUL (`input` unused), standard output
    // and error into the files <output_files>.out and .err, read back and
    // deleted at the end, instead of pipes. A descendant that outlives a
    // terminated program then cannot keep a pipe's reader waiting.
    std::wstring output_files;
};

// Starts `application` with `command_line` (argument 0 included), its three
// standard handles on pipes (or files, see output_files), calls
// `while_running`, and waits for its end at most `limit_ms`; a program still
// running then is terminated. Fails the test (and returns an exit code of
// 0xFFFFFFFF, `started` false) when the program cannot be started.
ProcessResult run_process(const std::wstring& application, const std::wstring& command_line,
                          const ProcessOptions& options = {});

// The ids of the processes whose parent is process `parent`.
std::vector<DWORD> child_processes(DWORD parent);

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

// Adds every file below `directory` to `files`, by its relative path after
// `prefix`, with its content.
void read_tree(const std::wstring& directory, const std::wstring& prefix,
               std::map<std::wstring, std::string>& files);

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
