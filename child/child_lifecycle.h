// The child instance's start, wait and exit code, and the cleanup that the
// main thread and the console control handler share.
#pragma once

#include <windows.h>

// Starts the child with the rebuilt command line, the standard handles and the
// current environment, waits without a time limit, cleans up.
// @return the child's exit code, all 32 bits (1 when it cannot be read).
int run_child_instance();

// Ends a still running child (5000 ms grace, then TerminateProcess) and, once
// armed, deletes the target directory: the tree deletion's walk, then the
// shell for what it left when the shell can be trusted with it; at most 21
// attempts 100 ms apart, and no further attempt once one shows that nothing
// left can go later (the directory gone, or only links that stay).
// Safe to call from the main thread and the control handler's thread at once.
// From its start, a reported failure on another thread waits for it to finish
// before the process ends (set_reported_failure_wait).
void cleanup_child_and_directory();

// What every cleanup calls first, armed or not, before it deletes anything:
// the run sequence sets it to the extraction's stop (payload/extraction.h),
// so that nothing is written below the directory while and after it is
// deleted (nor after an event that came just before the extraction began),
// and child/ calls nothing of payload/. Unset, nothing is called.
extern void (*stop_writing_hook)();

// Called on the main thread once the child has been created: the run
// sequence sets it to start the sweep of the directories that killed runs
// left (sweep/stale_directory_sweep.h). Unset, nothing is called.
extern void (*child_started_hook)();

// What every cleanup calls once the child has ended (or been ended), before
// it deletes anything: the run sequence sets it to stop the sweep and to end
// the run's hold on its target directory (payload/directories.h), which
// would keep the directory from being deleted. Unset, nothing is called.
extern void (*deletion_start_hook)();

// Runs the cleanup for Ctrl+C, Ctrl+Break, close, logoff and shutdown.
// Returns TRUE for Ctrl+C and Ctrl+Break when the child has ended by itself
// (not ended by the cleanup), so that the main thread ends the parent with
// the child's exit code; else FALSE, so that the default handling ends it.
BOOL WINAPI console_control_handler(DWORD event);
