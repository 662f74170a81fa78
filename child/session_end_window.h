// The parent instance's session end window: a hidden top-level window on a
// thread of its own, through which the system tells the launcher that the
// user's session ends (logoff, shutdown, restart). The console's logoff and
// shutdown events never reach a process that has loaded user32.dll, and a
// launcher started from the desktop has no console at all; the window's
// messages reach it either way, and it cleans up before the session is gone.
//
// It runs the cleanup of the run's ending (base/run_ending.h) and calls
// nothing else of the launcher.
#pragma once

#include <windows.h>

// Starts the window's thread; the window then lives as long as the process.
// Best effort: without a thread or a window (no window station, or no display
// driver under Wine) the run goes on without it.
void start_session_end_window();

// The window's procedure. WM_QUERYENDSESSION is answered TRUE: the launcher
// never holds the session up. WM_ENDSESSION with a true wParam (the session
// does end) claims the run's ending and runs its cleanup before it returns,
// because the process may be ended at any moment after that; with a false wParam (the end
// was called off) nothing is done. Every other message goes to DefWindowProcW.
LRESULT CALLBACK session_end_window_procedure(HWND window, UINT message, WPARAM wparam,
                                              LPARAM lparam);
