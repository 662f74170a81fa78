// The child instance's start, wait and exit code, and the cleanup that the
// main thread and the console control handler share.
#pragma once

#include <windows.h>

#include <cstdint>

// Starts the child with the rebuilt command line, the standard handles and the
// current environment, waits without a time limit, cleans up. Once a thread
// has claimed the run's ending (base/run_ending.h) no child is started: the
// call waits for the end of the process instead.
// @return the child's exit code, all 32 bits (1 when it cannot be read).
int run_child_instance();

// Runs a program that the parent starts itself instead of a child instance
// (a launcher of a program): as run_child_instance, but the child is what
// `start` starts, under the child's lock once no ending is claimed. `start`
// returns 0 with the program's process and the job that holds it and what
// it starts, or the system's error code, which `report` reports (it ends
// the process) once the lock is given up. The cleanup ends the program's
// whole job (the program and what it started) where it ends the child.
// @return the program's exit code, all 32 bits (1 when it cannot be read).
int run_started_child(uint32_t (*start)(HANDLE* process, HANDLE* job),
                      void (*report)(uint32_t code));

// Ends a still running child (5000 ms grace, then TerminateProcess) and, once
// armed, deletes the target directory: the tree deletion's walk, then the
// shell for what it left when the shell can be trusted with it; at most 21
// attempts 100 ms apart, and no further attempt once one shows that nothing
// left can go later (the directory gone, or only links that stay).
// Safe to call from the main thread and the control handler's thread at once.
// The run's ending runs it (base/run_ending.h) when this run made the target
// directory; the main thread runs it at the child's end.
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
// Ctrl+C and Ctrl+Break before the child exists end the run (the run's
// ending, exit status STATUS_CONTROL_C_EXIT); once it exists they return
// TRUE when the child has ended by itself (not ended by the cleanup), so
// that the main thread ends the parent with the child's exit code, and end
// the run otherwise. Close, logoff and shutdown run the run's ending's
// cleanup and return FALSE, so that the system ends the process.
BOOL WINAPI console_control_handler(DWORD event);
