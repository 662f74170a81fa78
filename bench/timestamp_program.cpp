// bench-stamp: the application of the peer installers (see peer_nsis.sh), a
// GUI-subsystem program that does what the launchers' module does: it reads
// the performance counter first thing, reports and holds as
// timestamp_report.h describes, and ends with the exit code given as its
// first argument (default 0), so that the installer's hand-over of the code
// shows.
#include "timestamp_report.h"

#include <cstdlib>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    timestamp_report::report_entry(counter.QuadPart);
    return __argc >= 2 ? static_cast<int>(std::wcstol(__wargv[1], nullptr, 10)) : 0;
}
