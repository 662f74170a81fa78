// The one owner of a run's ending. Several threads may end a run: the main
// thread (which also serves the session end window), the extraction's
// writer, the console control handler's threads and the progress window's.
// The first thread that claims the ending owns it: it alone prints, runs the
// run's cleanup and ends the process. A later claim on any other thread
// waits for the end of the process and never returns, so that it neither
// prints a second message nor cuts the cleanup short.
//
// Rules for every caller: claim before printing; never claim, report or wait
// for the end while holding a lock that the cleanup takes (the extraction's
// write lock, the child's lock, the cold start's step lock): give it up
// first, or use try_claim_run_ending under it.
//
// No Win32 declarations.
#pragma once

#include <cstdint>

// Sets what the run's ending removes (per run: the writing stopped, the
// child ended, the target directory removed; a cold start: its partial
// directory). Set on the main thread by the run sequence, before any second
// thread that could end the run starts, and not changed afterwards. The
// cleanup must itself tell what is still to be removed when it runs.
void set_run_cleanup(void (*cleanup)());

// Claims the ending for the calling thread: returns when the ending is this
// thread's (the first claim, or a later one on the same thread); otherwise
// waits for the end of the process.
void claim_run_ending();

// Claims the ending when no other thread has it.
// @return true when the ending is the calling thread's; false, changing
//         nothing, when another thread has it.
bool try_claim_run_ending();

// Whether any thread has claimed the ending.
bool run_ending_claimed();

// Runs the run's cleanup, at most once in the process, on the thread that
// owns the ending (it claims first): for an ending after which the system
// ends the process (a closed console, the end of the session).
void run_ending_cleanup();

// Ends the process as the ending's owner (claiming first): the run's
// cleanup, then the standard streams flushed, then the end with `status`
// at once. Not through the runtime's exit: its DLL detach code could wait
// for a lock that a thread stopped halfway holds.
[[noreturn]] void end_run(uint32_t status);

// Waits for the end of the process: what a thread does that finds the
// ending another thread's.
[[noreturn]] void wait_for_run_end();
