// The warm start's check of a cache directory's entries: one listing per
// directory of the record, no content read, nothing written.
#pragma once

#include "cache/cache_record.h"

// Whether every entry of `record` lies below `directory` as a file of its
// recorded size (and the record names no entry twice). A record of many
// entries in several directories is checked by a few threads at once, a
// directory each at a time; the answer is the same.
bool entries_are_in_place(const wchar_t* directory, const RecordView& record);
