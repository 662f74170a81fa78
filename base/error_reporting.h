// Reporting of fatal failures. Every failure that the launcher detects ends the
// process here: one line on standard output or standard error, then exit code
// 2 (through the runtime's exit, so streams are flushed), or an abnormal stop.
// None of the reporting operations returns except print_system_error.
//
// Texts reach their stream readably whatever text mode the stream is in: as
// wide text on a stream in UTF-8 text mode, as UTF-8 bytes otherwise.
//
// This header needs no Win32 declarations. The launcher's portable code (the
// payload reader, the quoting, the bounded texts) reaches these operations
// through the table of base/stop_calls.h instead, so that it builds
// without them.
#pragma once

#include <cstdint>

// Writes "<message> ([Error <code as signed decimal>] <system text>)\n" to
// standard error, with the system's US English text for `code`, its trailing
// CR/LF removed.
void print_system_error(const char* message, uint32_t code);

// `message` and a line feed on standard output; exit code 2.
[[noreturn]] void fatal_error(const char* message);
// print_system_error, then exit code 2.
[[noreturn]] void fatal_system_error(const char* message, uint32_t code);
// "Error, failed to open '<entry_path>' for writing.\n" on standard error; exit code 2.
[[noreturn]] void fatal_open_error();
// "Error, cache directory '<path>' is not private to this user.\n" on standard
// error: its owner is another, or its access rules let another change it;
// exit code 2.
[[noreturn]] void fatal_foreign_directory_error(const wchar_t* path);
// "Error, couldn't runtime expand spec '<template_text>'.\n" on standard error;
// abnormal stop.
[[noreturn]] void fatal_expand_error(const wchar_t* template_text);
// "Error, couldn't unpack file to target path." with the calling thread's last
// system error code, read at once; exit code 2.
[[noreturn]] void fatal_unpack_error();
// "Error, couldn't decode attached data."; exit code 2.
[[noreturn]] void fatal_decode_error();
// "Error, couldn't find attached data header."; exit code 2.
[[noreturn]] void fatal_header_error();
// "Error, couldn't allocate memory."; exit code 2.
[[noreturn]] void fatal_memory_error();
// "Error, couldn't launch child" with `code`, read by the caller right after
// the failed creation; exit code 2.
[[noreturn]] void fatal_launch_error(uint32_t code);
// "Error, couldn't launch program '<path>'" with `code`, read by the caller
// right after the failed start; exit code 2. The program runner's: a program
// of the payload that cannot be started.
[[noreturn]] void fatal_program_launch_error(const wchar_t* path, uint32_t code);
// "Error, couldn't set environment variable '<name>'" with `code`, read by
// the caller right after the failed call; exit code 2. A variable of the
// program's environment settings that the system refuses (a value too long).
[[noreturn]] void fatal_environment_error(const wchar_t* name, uint32_t code);

// "Error, not enough disk space to unpack to '<path>': <needed> needed,
// <available> free." (sizes in MiB) on standard error; exit code 2.
[[noreturn]] void fatal_disk_space_error(const wchar_t* path, uint64_t needed, uint64_t available);

// Sets what a failed run removes before it ends: every reported failure runs
// it after its message, an abnormal stop before the process ends; at most
// once, whichever comes first. Replaces the one set before, nullptr for
// none. Whoever makes what is to be removed sets it. Safe to call from any
// thread.
void set_failure_cleanup(void (*cleanup)());

// Sets the wait that every reported failure with exit code 2 makes before the
// process ends, so that work running on another thread (an interrupt's
// cleanup) is not cut short; replaces the one set before, nullptr for none.
// The reporting knows nothing of that work: whoever starts it sets the wait.
// Safe to call from any thread.
void set_reported_failure_wait(void (*wait)());

// The launcher's immediate end: no runtime exit processing, no cleanup, a
// failure status. Prints nothing. Used by every limit check. The failure
// cleanup (set_failure_cleanup) runs first.
[[noreturn]] void abnormal_stop();
