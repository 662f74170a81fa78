// The payload entry loop.
#pragma once

#include <cstdint>

// Sets cleanup_armed, then reads the entries. Parent instance: writes every
// entry below target_directory_path and returns after the end marker, having
// closed the payload stream. Child instance: records the first entry's path in
// application_module_path and calls application_entry_hook; it does not
// return then.
void extract_payload_entries();

// The child instance's hand-over at the first entry: the run sequence sets it
// to enter_application_module (child/application_entry.h) before the loop, so
// that the payload code calls nothing of child/. It does not return; unset,
// the child instance stops abnormally at the first entry.
extern void (*application_entry_hook)();

// Called in the parent instance after each entry's file has been written and
// closed, with entry_name still holding its name and `size` its size; no file
// of the extraction is open then. Unset (the per-run launcher), nothing is
// called.
extern void (*entry_written_hook)(uint64_t size);

// Stops the extraction's writing for good, before a cleanup deletes what it
// wrote: returns once no file system call of the extraction is under way
// (the entry file being written closed), and none starts afterwards; the
// extracting thread, should it come to write again, waits for the end of
// the process. Safe on any thread, the extracting one included (a failure
// reported there); called once more, it returns at once.
void stop_extraction_writes();
