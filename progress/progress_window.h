// The window that shows a long extraction: "Unpacking <product>…" with the
// share of the content bytes written so far, and Cancel. It lives on a
// thread of its own, so that the extraction never waits for it: the
// extraction only counts its bytes (extracted_bytes, payload/extraction.h),
// which the window reads ten times a second.
//
// It appears once the extraction has taken 500 ms and is not finished, shown
// without being activated (it takes the focus from no program), and only in
// a session with a desktop; it is gone before the application starts. A
// short extraction shows nothing and loads neither user32 for it nor the
// common controls. Cancel, closing the window (Alt+F4) and Esc cancel the
// extraction as Ctrl+C does at that point.
#pragma once

// Starts the window's thread when this run may show the window
// (progress/window_conditions.h); else does nothing. `cancel` is called on
// the window's thread when the user cancels, at most once and never after
// close_progress_window has begun: it does what a Ctrl+C does during the
// extraction, and ends the process.
void start_progress_window(void (*cancel)());

// The extraction has ended: closes the window if it is up, and returns once
// it is gone (at most 5000 ms on a window thread that does not answer). A
// window not yet shown never will be. With `join`, the call returns once the
// window's thread has ended (within the same bound), as it must before the
// application runs in this process; without, a thread still making a window
// that will never be shown ends by itself, and the call returns at once.
// @return true when the user cancelled first: `cancel` is under way on the
//         window's thread and ends the process; the caller must not go on.
bool close_progress_window(bool join);
