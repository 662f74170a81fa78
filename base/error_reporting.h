// Reporting of fatal failures. Every failure that the launcher detects ends the
// process here, as the owner of the run's ending (base/run_ending.h): the
// ending claimed, one line on standard output or standard error, the run's
// cleanup, the streams flushed, then exit code 2; or an abnormal stop. A
// failure on a thread that finds the ending another's prints nothing and
// waits for the end. None of the reporting operations returns except
// print_system_error.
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
// "Error, failed to open '<path>' for writing.\n" on standard error; exit code 2.
[[noreturn]] void fatal_open_error(const wchar_t* path);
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
// of the payload that cannot be started. A policy's refusal carries the
// policy hint (fatal_load_error).
[[noreturn]] void fatal_program_launch_error(const wchar_t* path, uint32_t code);
// "Error, load DLL." with `code`, read by the caller right after the failed
// load of the module `path`; exit code 2. When `code` says that a policy
// forbids the load or the start (is_policy_refusal), the system error line
// goes on with "; programs may not run from '<folder of path>'; set
// MORVEL_ONEFILE_EXTRACT_BASE to a folder where they may".
[[noreturn]] void fatal_load_error(const wchar_t* path, uint32_t code);
// Whether a failed load or process start's `code` says that a policy forbids
// it (application control, software restriction or code integrity policies).
bool is_policy_refusal(uint32_t code);
// "Error, MORVEL_ONEFILE_EXTRACT_BASE '<value>' <reason>.\n" on standard
// error; exit code 2.
[[noreturn]] void fatal_extract_base_error(const wchar_t* value, const char* reason);
// "Error, couldn't set environment variable '<name>'" with `code`, read by
// the caller right after the failed call; exit code 2. A variable of the
// program's environment settings that the system refuses (a value too long).
[[noreturn]] void fatal_environment_error(const wchar_t* name, uint32_t code);

// "Error, not enough disk space to unpack to '<path>': <needed> needed,
// <available> free." (sizes in MiB) on standard error; exit code 2.
[[noreturn]] void fatal_disk_space_error(const wchar_t* path, uint64_t needed, uint64_t available);

// The launcher's immediate end: no runtime exit processing, a failure
// status. Prints nothing. Used by every limit check. The run's cleanup
// (base/run_ending.h) runs first.
[[noreturn]] void abnormal_stop();
