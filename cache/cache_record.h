// The record of a cache directory (format/cache_layout.h): what a
// cold start wrote, each entry's name and size and the payload identity,
// written once the entries are all in place and read by every warm start.
#pragma once

#include <cstddef>
#include <cstdint>

// Starts the record of this build's cold start: the header with the payload
// identity, no entries yet.
void begin_cache_record();
// Adds the entry that the extraction has just written: its name from
// entry_name, its size. Reports nothing: it runs on the decoding thread,
// whose stops wait for the writer.
// @return false when the record's memory ran out (the record is then unusable).
bool add_cache_record_entry(uint64_t size);
// The number of entries added so far.
uint64_t cache_record_entry_count();
// Writes the record into `directory` under its name, as a new file, flushes
// it to the disk and releases it. A failure is reported (the open error naming
// the record's path, or the unpack error) and ends the run.
void write_cache_record(const wchar_t* directory);

// One entry of a record that was read: its name's code units (little-endian
// bytes within the record) and the size it was written with.
struct RecordEntry {
    const unsigned char* name;
    size_t name_units;
    uint64_t size;
};

struct RecordView {
    RecordEntry* entries; // heap array, owned by the view's reader
    uint64_t count;
};

// Parses the record in `bytes` and checks that it is one of this build: the
// signature and layout, the identity equal to onefile_payload_id, at least one
// entry, every name one that check_entry_name accepts, nothing after the last
// entry. The entries point into `bytes`.
// @return false for anything else (and when the index cannot be allocated);
//         `view` is then empty.
bool parse_cache_record(const unsigned char* bytes, size_t size, RecordView* view);

// Releases what parse_cache_record allocated.
void release_cache_record(RecordView* view);

// Appends the name of `entry` to the text in `path` (capacity in code units);
// an abnormal stop when it does not fit.
void append_record_entry_name(wchar_t* path, size_t capacity, const RecordEntry& entry);
