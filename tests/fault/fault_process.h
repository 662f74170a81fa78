// Running a launcher under the fault suite's watch: its temporary folder
// redirected, its output collected, and its end awaited for a bounded time,
// so that a launcher that hangs fails its test instead of stalling the run.
#pragma once

#include "tests/support/process.h"

#include <windows.h>

#include <functional>
#include <set>
#include <string>

// Starts `exe` with `arguments` after its quoted name through run_process, TMP
// and TEMP set to `temp`, standard input on NUL, standard output and error
// into files beside `temp`. Calls `while_running` with the process once it has
// started, then waits at most `limit_ms` for its end.
ProcessResult run_bounded(const std::wstring& exe, const std::wstring& arguments,
                          const std::wstring& temp, DWORD limit_ms = 60000,
                          const std::function<void(HANDLE process)>& while_running = {});

struct TreeCount {
    int files = 0;
    int directories = 0;
};

// Files and directories below `directory`, itself not counted.
TreeCount count_tree(const std::wstring& directory);

// The name of an entry directly in `directory`, "" when it is empty.
std::wstring first_entry(const std::wstring& directory);
// The name of the first entry that matches `pattern` (a path ending in a
// wildcard), "" when none does.
std::wstring first_entry_matching(const std::wstring& pattern);

// The ids of the threads of process `process_id`.
std::set<DWORD> threads_of(DWORD process_id);

// The file name of the image in `process` where thread `thread_id` started,
// "?" when it cannot be told: what a report of a hung launcher names.
std::string start_image_of(HANDLE process, DWORD thread_id);
