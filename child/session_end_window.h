// The parent instance's session end window: a hidden top-level window
// through which the system tells the launcher that the user's session ends
// (logoff, shutdown, restart). The console's logoff and shutdown events never
// reach a process that has loaded user32.dll, and a launcher started from the
// desktop has no console at all; the window's messages reach it either way,
// and it cleans up before the session is gone.
//
// The window has no thread of its own: it lives on the extraction's writer
// thread (payload/extraction.h, WriterDuty), which makes it before it writes
// the first entry, serves its messages while it waits for bytes and between
// its writes, and nothing else once every entry is written. Under Wine every
// thread costs about 1 MiB of private memory, which would come at the
// extraction's peak, beside the decoder's history.
//
// It runs the cleanup of the run's ending (base/run_ending.h) and calls
// nothing else of the launcher.
#pragma once

#include <windows.h>

// Makes the window on the calling thread, which must then serve its
// messages. Best effort: without a window (no window station, or no display
// driver under Wine) the run goes on without it.
void create_session_end_window();

// Dispatches the messages that wait for the calling thread's windows, then
// returns.
void serve_session_end_messages();

// Dispatches the calling thread's messages until the process ends.
void serve_session_end_window_to_the_end();

// The window's procedure. WM_QUERYENDSESSION is answered TRUE: the launcher
// never holds the session up. WM_ENDSESSION with a true wParam (the session
// does end) claims the run's ending and runs its cleanup before it returns,
// because the process may be ended at any moment after that; with a false wParam (the end
// was called off) nothing is done. Every other message goes to DefWindowProcW.
LRESULT CALLBACK session_end_window_procedure(HWND window, UINT message, WPARAM wparam,
                                              LPARAM lparam);
