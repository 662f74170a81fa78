// The fuzz harnesses' table of stops: each throws a LauncherStop.
#include "tests/fuzz/fuzz_stops.h"

#include "base/stop_calls.h"

namespace {

// Each of these functions must leave by its throw, since returning from a [[noreturn]] function is
// undefined.
[[noreturn]] void throw_header_error() {
    throw LauncherStop{StopKind::header_error};
}

[[noreturn]] void throw_decode_error() {
    throw LauncherStop{StopKind::decode_error};
}

[[noreturn]] void throw_memory_error() {
    throw LauncherStop{StopKind::memory_error};
}

[[noreturn]] void throw_abnormal_stop() {
    throw LauncherStop{StopKind::abnormal_stop};
}

} // namespace

const StopCalls stop_calls = {throw_header_error, throw_decode_error, throw_memory_error,
                              throw_abnormal_stop};
