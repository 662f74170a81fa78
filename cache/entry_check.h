// The warm start's check of a cache directory's entries: one attribute query
// per entry, no content read, nothing written.
#pragma once

#include "cache/cache_record.h"

// Whether every entry of `record` lies below `directory` as a file of its
// recorded size. A large record is checked by a few threads at once (the
// queries cost the same on each, and a thread pool of the process's
// processors cuts the wall time); the answer is the same.
bool entries_are_in_place(const wchar_t* directory, const RecordView& record);
