// For the native fuzz harnesses: the launcher's reporting functions end the
// process, which a fuzzer cannot survive. This build of them throws a
// LauncherStop instead, so that the harness gets control back and can check
// which stop the code under test chose.
#pragma once

enum class StopKind {
    header_error, // fatal_header_error: no magic
    decode_error, // fatal_decode_error: the frame or the entry stream is bad
    memory_error, // fatal_memory_error
    abnormal_stop,
};

struct LauncherStop {
    StopKind kind;
};
