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

// Starts a launcher for a scenario: CreateProcessW(`launcher`, `line`, no
// security attributes, `inherit`, `flags`, the scenario's own environment
// and directory, `startup`, `process`). Wine quirk (cmake/wine-run): under
// load a process start now and then fails inside Wine with
// ERROR_INTERNAL_ERROR (1359) before any of the program ran; such a start
// is made once more, which standard error tells. A start that fails for
// good says why on standard error ("cannot start ...: error N").
bool start_launcher(const std::wstring& launcher, std::wstring& line, BOOL inherit, DWORD flags,
                    STARTUPINFOW& startup, PROCESS_INFORMATION& process);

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

// The threads of `process` (id `process_id`) that are not in `before`, as a
// report of a hung launcher names them: those that began running, with the
// file name of the image and the address where each started ("?" when that
// cannot be told), and those that never began. Under Wine a thread's start
// address is set only when the thread begins running, so one that was made
// but never ran has none (on Windows every thread has one from its making).
struct NewThreads {
    int begun = 0;
    int unstarted = 0;
    // "-" when none began.
    std::string images = "-";
};
NewThreads threads_since(HANDLE process, DWORD process_id, const std::set<DWORD>& before);

// Wine quirk: Wine delivers Ctrl+C as a signal, whose handler starts the
// thread that runs the console handlers. When the signal lands in a thread
// that is inside the C library's allocator (Wine's file calls allocate on
// the Unix side), that start waits forever for the allocator's lock, held by
// the same thread: no handler runs, not even the default one, and the
// process never ends. Seen in a process that did not end as no thread begun
// after the event, or as a thread that was made but never began (the start
// stopped after the thread was made; any thread that the process makes
// afterwards stops there too). A hang of the launcher's own keeps its
// handler's thread, which began, and no thread stays unstarted.
// @return whether a process on Wine that did not end after a Ctrl+C shows
//         the quirk, given its threads made since the event: `begun` that
//         began running and `unstarted` that never did (threads_since).
bool wine_lost_the_interrupt(int begun, int unstarted);
