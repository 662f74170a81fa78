// Run-global state: the fixed static buffers and flags that the steps of one
// run share. Everything here is zero at process start and lives as long as the
// process. Text buffers hold UTF-16 code units and a terminating NUL, so a
// buffer of N code units holds at most N - 1 code units of text.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

constexpr size_t target_directory_capacity = 4096;
constexpr size_t entry_name_capacity = 1024;
constexpr size_t entry_path_capacity = 4096;
constexpr size_t application_module_path_capacity = 4096;
// The most that one WriteFile call of the extraction writes.
constexpr size_t write_buffer_size = 32768;

// Each field says which thread writes it and which may read it. The main
// thread writes everything before the run's second thread starts (the
// writer, the console control handler's, the session end and the progress
// window's) unless it says otherwise.

// Absolute path of the run's target directory (in a cold start, the partial
// directory); written by the main thread (the template expansion, made
// absolute in place) before the console control handler is registered, only
// read afterwards, by any thread.
extern wchar_t target_directory_path[target_directory_capacity];
// Name of the payload entry being read: written and read by the decoding
// (main) thread alone.
extern wchar_t entry_name[entry_name_capacity];
// The target directory joined with the name of the entry being written:
// the extraction's writer thread's alone.
extern wchar_t entry_path[entry_path_capacity];
// The first entry's path in the target directory; empty until the first
// entry is met. Written by the main thread before the writer starts, then
// only read.
extern wchar_t application_module_path[application_module_path_capacity];

// The argument count and vector that the runtime parsed from the command
// line; the main thread's (cache mode puts argument 0 in before it enters the
// application).
extern int launcher_argc;
extern wchar_t** launcher_argv;

// Outcome of the role decision; false (parent instance) unless proven a
// child. Written by the main thread before any other thread starts.
extern bool is_child_instance;

// Set by the main thread once the payload reader is ready, never cleared.
// While false, the cleanup deletes nothing. Read by any thread that cleans up.
extern std::atomic<bool> cleanup_armed;
