#include "base/stop_calls.h"

#include "base/error_reporting.h"

const StopCalls stop_calls = {fatal_header_error, fatal_decode_error, fatal_memory_error,
                              abnormal_stop};
