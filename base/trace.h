// The trace: one line a step of the run, for a user who asks what the
// launcher did. "MORVEL_ONEFILE_TRACE" switches it on: "1" writes it to
// standard error, an absolute path appends it to that file (created if
// absent). Any other value, or a file that cannot be opened, leaves it off
// and the run unchanged. Off, it costs the one environment read of
// open_trace: no file is opened, no text formatted, no library loaded.
//
// A line: "onefile[<process id>] <milliseconds since the process started>
// ms <role>: <text>", written whole in one call, so that launchers tracing
// into one file at once give whole lines. Paths and the system's texts as
// the system gives them; never the values of the application's arguments
// or of the environment.
//
// Safe on any thread once open_trace has run. No Win32 declarations.
#pragma once

#include <cstdint>

// Reads "MORVEL_ONEFILE_TRACE" and opens the trace; called once, first
// thing in the process. A trace to standard error takes the handle that
// the console streams set up, at each line.
void open_trace();

// Whether the trace is on: the callers' guard, so that a trace that is off
// formats nothing.
extern bool trace_enabled;

// Names the instance's role in the lines from now on ("parent", "child",
// "runner"; "launcher" until then, and in cache mode).
void set_trace_role(const char* role);

// Writes one line from the printf-style `format` of the system's runtime
// (wide: %ls for a path, %hs for a narrow text, %I64u for a 64-bit count).
// Also remembers the line's text up to its first colon as the step under way, which a
// failure names (trace_failure). Call only when trace_enabled.
void trace_line(const wchar_t* format, ...);

// The line of a failure before its message: the step under way and the
// message's text (UTF-8). Does nothing when the trace is off.
void trace_failure(const char* message);

// The line of a process or module that the run starts: "<what>: <path>,
// current directory <the process's>, <arguments> arguments". Call only when
// trace_enabled.
void trace_start(const wchar_t* what, const wchar_t* path, int arguments);

// Milliseconds since the process started, for the lines that give a time.
uint64_t trace_clock_ms();

#define TRACE(...)                                                                                 \
    do {                                                                                           \
        if (trace_enabled)                                                                         \
            trace_line(__VA_ARGS__);                                                               \
    } while (false)
