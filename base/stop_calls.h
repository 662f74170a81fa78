// How the launcher's portable code (the payload reader, the command line
// quoting, the bounded texts) ends the process on a failure it detects:
// through one table of calls, so that this code builds without the rest of
// the launcher. The launcher's table (base/stop_calls.cpp) holds its
// reporting functions; a native harness that must survive a stop (a fuzzer)
// defines a table of its own whose calls throw. No Win32 declarations.
#pragma once

#include <cstdlib>

struct StopCalls {
    // None of them returns: each ends the process or throws.
    void (*header_error)(); // fatal_header_error: the payload has no magic
    void (*decode_error)(); // fatal_decode_error: the frame or the entry stream is bad
    void (*memory_error)(); // fatal_memory_error
    void (*abnormal_stop)();
};

// Set once, as a constant of the program that links this code; never
// changed, so that every thread may read it. Code that needs other stops on
// one of its threads gets them through its own state (the payload stream's
// stops, payload/payload_stream.h).
extern const StopCalls stop_calls;

// The calls of the table for callers that rely on not coming back; should a
// table's call return all the same, the process ends at once.
[[noreturn]] inline void stop_with_header_error() {
    stop_calls.header_error();
    std::abort();
}
[[noreturn]] inline void stop_with_decode_error() {
    stop_calls.decode_error();
    std::abort();
}
[[noreturn]] inline void stop_with_memory_error() {
    stop_calls.memory_error();
    std::abort();
}
[[noreturn]] inline void stop_abnormally() {
    stop_calls.abnormal_stop();
    std::abort();
}
