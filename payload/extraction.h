// The payload entry loop.
#pragma once

#include <cstdint>

// Sets cleanup_armed, then reads the entries. Parent instance: writes every
// entry below target_directory_path, on a writer thread of its own beside
// the decoding one, and returns after the end marker once every entry is
// written, having closed the payload stream; a failure is the one of the
// entry that comes first in the payload. Child instance: records the first entry's path in
// application_module_path and calls application_entry_hook; it does not
// return then.
void extract_payload_entries();

// The child instance's hand-over at the first entry: the run sequence sets it
// to enter_application_module (child/application_entry.h) before the loop, so
// that the payload code calls nothing of child/. It does not return; unset,
// the child instance stops abnormally at the first entry.
extern void (*application_entry_hook)();

// Called in the parent instance, on the decoding thread, after each entry
// has been decoded and handed to the writer, with entry_name still holding
// its name and `size` its size; the writer may still be writing it. It
// returns false when it is out of memory: the extraction then stops with the
// memory error, after the writer. Unset (the per-run launcher), nothing is
// called.
extern bool (*entry_written_hook)(uint64_t size);

// Called in the parent instance on the decoding thread, with no lock held:
// when it is about to wait for the writer, every few milliseconds while it
// waits, and after every 8 MiB that it decodes. `writer_busy` tells that
// the writer has some milliseconds of writing ahead (the ring or the queue
// is full, or 4 MiB are decoded that it has not written yet): time that the
// hook may take. Unset, nothing is called.
extern void (*decoding_wait_hook)(bool writer_busy);

// Stops the extraction's writing for good, before a cleanup deletes what it
// wrote: returns once no file system call of the extraction is under way
// (the entry file being written closed), and none starts afterwards; the
// extracting thread, should it come to write again, waits for the end of
// the process. Safe on any thread, the extracting one included (a failure
// reported there); called once more, it returns at once.
void stop_extraction_writes();

// The entries' content bytes written so far by the parent instance's
// extraction (the entries' sizes add up to the content size once it has
// returned). Safe on any thread: a display's reading.
uint64_t extracted_bytes();
