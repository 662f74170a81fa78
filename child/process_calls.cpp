/*
 * Defines the shared, writable table that run_child_instance calls through, initially the system's
 * functions.
 */
#include "child/process_calls.h"

ProcessCalls process_calls = {::CreateProcessW, ::GetExitCodeProcess};
