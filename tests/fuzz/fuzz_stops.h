// For the native fuzz harnesses: the launcher's stops end the process, which a
// fuzzer cannot survive. The harnesses' table of stops (base/stop_calls.h)
// throws a LauncherStop instead, so that the harness gets control back and can
// check which stop the code under test chose.
#pragma once

enum class StopKind {
    header_error, // the payload has no magic
    decode_error, // the frame or the entry stream is bad
    memory_error,
    abnormal_stop,
};

struct LauncherStop {
    StopKind kind;
};
