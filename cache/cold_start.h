// The cold start: the payload extracted into a fresh partial directory beside
// the final one, its record written and flushed, and the directory put in
// place in one rename. From its beginning to its end a console control event
// (Ctrl+C, Ctrl+Break, close, logoff, shutdown) removes the partial directory
// before the process ends, and a run that is not interrupted never renames a
// directory that an event has begun to remove.
#pragma once

#include "cache/cache_names.h"

// The partial directory of this run's cold start.
extern wchar_t partial_directory_path[cache_path_capacity];

// Sets the run's ending's cleanup (base/run_ending.h: the partial directory
// removed while it is still this run's) and registers the cold start's
// console control handler; a failed registration is reported ("Error, failed
// to register signal handler.", exit code 2).
void begin_cold_start();

// Extracts every entry into a fresh partial directory (created for this user
// alone, as a per-run target directory is) and writes its record there. A
// payload too large for the free space is refused first (check_free_space),
// and a payload without entries is reported ("Error, attached data holds no
// application module."). Any ending from here until the directory is kept
// removes it before the process ends. The progress window's thread, if one
// was started, has ended when this returns.
void extract_into_partial_directory();

// What a Ctrl+C does to the cold start, from any thread but the main one
// (Cancel in the progress window): the run's ending claimed, the partial
// directory removed, the process ended with the event's status. Does not
// return.
void interrupt_cold_start();

// On the main thread, outside a step: when the run's ending is claimed,
// waits for the end of the process; otherwise returns at once.
void stop_if_interrupted();

// The main thread's steps that change the partial directory or the cache's
// directories beside it run between these two calls, under the lock that the
// ending's cleanup takes as well, so that the two never meet. A step that
// would begin after the ending was claimed waits for the end of the process
// instead. A step is a few file calls or one removal.
void begin_cold_start_step();
void end_cold_start_step();

// Within a step: the partial directory is no longer this run's to remove on
// an ending: it has become the final directory, or the run uses it.
void keep_partial_directory();

// Within a step: removes this run's partial directory (another run's
// directory took the final name).
void remove_partial_directory();

// Ends the cold start: nothing of it is left for an ending to remove, and
// its handler is removed (one that runs meanwhile passes the event on).
void end_cold_start();
