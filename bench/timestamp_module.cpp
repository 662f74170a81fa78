// The application module of the benchmark launchers. run_code reads the
// performance counter first thing, so a harness can tell how long the way
// from a launcher's start to the application took; it reports and holds as
// timestamp_report.h describes, then returns 0.
#include "timestamp_report.h"

extern "C" __declspec(dllexport) int run_code(int, wchar_t**, const wchar_t*) {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    timestamp_report::report_entry(counter.QuadPart);
    return 0;
}
