/*
 * Binds the stop table to the launcher's reporting functions in StopCalls' member order; all four
 * share one type, so a swap would still compile.
 */
#include "launcher/stop_calls.h"

#include "launcher/error_reporting.h"

StopCalls stop_calls = {fatal_header_error, fatal_decode_error, fatal_memory_error, abnormal_stop};
