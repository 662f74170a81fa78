// The end of the user's session (logoff, shutdown) while a program runs, for
// the tests of the launcher's session end window.
//
// What Wine does differently from Windows:
// - Windows tells every process at logoff: WM_QUERYENDSESSION and
//   WM_ENDSESSION to the top-level windows, the console's CTRL_LOGOFF_EVENT to
//   console processes that have not loaded user32.dll, and then ends them all.
//   A test cannot log off the session it runs in, so on Windows the test sends
//   the two messages itself, the way the system does, to the windows of the
//   one process under test.
// - Wine ends its session with `wineboot --end-session`, which sends the two
//   messages (wParam TRUE) to every process of the prefix that has a
//   top-level window and then ends each such process (exit code 0); processes
//   without a window are left alone and get no console event. Wine creates a
//   window without a display only when the prefix names the null graphics
//   driver (HKCU\Software\Wine\Drivers Graphics=null, which
//   scripts/run-tests.sh sets). Every launcher of the prefix has a window, so
//   a test that ends the session runs alone (RUN_SERIAL).
#pragma once

#include <windows.h>

#include <string>

// Whether this process can create a top-level window; false under Wine
// without a graphics driver.
bool top_level_windows_work();

// Ends the session for the process `process_id` as described above; returns
// once its windows have answered WM_ENDSESSION.
// @return what went wrong, empty on success.
std::string end_session(DWORD process_id);
