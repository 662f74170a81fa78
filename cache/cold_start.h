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

// Registers the cold start's console control handler and takes the lock that
// the handler waits for; a failed registration is reported ("Error, failed to
// register signal handler.", exit code 2).
void begin_cold_start();

// Extracts every entry into a fresh partial directory (created for this user
// alone, as a per-run target directory is) and writes its record there. A
// payload too large for the free space is refused first (check_free_space),
// and a payload without entries is reported ("Error, attached data holds no
// application module."). Any failure from here until the directory is kept
// removes it before the process ends.
void extract_into_partial_directory();

// What a Ctrl+C does to the cold start, from any thread but the main one
// (Cancel in the progress window): the partial directory is removed once the
// main thread gives up the lock, and the process ends with the event's
// status. Does not return.
void interrupt_cold_start();

// On the main thread, between steps of the cold start: when an event has
// come, lets its handler remove the partial directory and waits for the end
// of the process; otherwise returns at once.
void stop_if_interrupted();

// The partial directory is no longer this run's to remove on an event: it has
// become the final directory, or the run uses it (set before either).
void keep_partial_directory();

// Removes this run's partial directory on the main thread (another run's
// directory took the final name).
void remove_partial_directory();

// Ends the cold start: the handler is removed and the lock released. Nothing
// of the cold start is left for an event to remove.
void end_cold_start();
