// The reporting functions of launcher/error_reporting.h that the fuzzed code
// calls, throwing instead of ending the process.
#include "tests/fuzz/launcher_stop.h"

#include "launcher/error_reporting.h"

void fatal_decode_error() {
    throw LauncherStop{StopKind::decode_error};
}

void fatal_header_error() {
    throw LauncherStop{StopKind::header_error};
}

void fatal_memory_error() {
    throw LauncherStop{StopKind::memory_error};
}

void abnormal_stop() {
    throw LauncherStop{StopKind::abnormal_stop};
}
