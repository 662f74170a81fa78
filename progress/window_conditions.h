// When a run may show the progress window: the launcher's setting asks for
// it, and nothing suggests that another program drives the launcher. Whether
// the session has a desktop to show it on is the window thread's to ask
// (progress/progress_window.h), once the window is due.
#pragma once

// Looks at the standard handles that the launcher was started with; called
// first thing in the process, before the console streams change them. Does
// nothing when the setting is off.
void note_standard_handles();

// Whether the setting is on and the launcher was not started with redirected
// standard handles: none given through the startup information, none a file
// or a pipe. A console (a user at a shell) is no redirection.
bool progress_window_allowed();
