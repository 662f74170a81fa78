// The parent instance's session end window: a hidden top-level window of the
// main thread, through which the system tells the launcher that the user's
// session ends (logoff, shutdown, restart). The console's logoff and
// shutdown events never reach a process that has loaded user32.dll, and a
// launcher started from the desktop has no console at all; the window's
// messages reach it either way, and it cleans up before the session is gone.
//
// No thread of its own: the main thread makes the window in the first wait
// that leaves it the time (one for an extraction's writer that has much to
// write, or the wait for the child) and serves the window's messages while
// it waits, so that a system that asks is answered within milliseconds.
// Until the window is made, the session's end is not seen: a run ended so
// is removed by a later start's sweep. Until the run sequence allows it
// (allow_session_end_window), making and serving do nothing.
//
// It runs the cleanup of the run's ending (base/run_ending.h) and calls
// nothing else of the launcher.
#pragma once

#include <windows.h>

// Lets the main thread make and serve the window from now on.
void allow_session_end_window();

// On the main thread: makes the window if it is allowed, not made yet and
// `may_make` (making it takes some milliseconds), then serves the messages
// that are there, if any, and returns. Best effort: without a window (no
// window station, or no display driver under Wine) the run goes on without
// it.
void serve_session_end_window(bool may_make);

// On the main thread: waits for `object` without a time limit, serving the
// window (made first if it is not yet) meanwhile.
void wait_serving_session_end_window(HANDLE object);

// The window's procedure. WM_QUERYENDSESSION is answered TRUE: the launcher
// never holds the session up. WM_ENDSESSION with a true wParam (the session
// does end) claims the run's ending and runs its cleanup before it returns,
// because the process may be ended at any moment after that; with a false
// wParam (the end was called off) nothing is done. Every other message goes
// to DefWindowProcW.
LRESULT CALLBACK session_end_window_procedure(HWND window, UINT message, WPARAM wparam,
                                              LPARAM lparam);
