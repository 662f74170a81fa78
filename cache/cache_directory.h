// A build's cache directory found on the disk: opened, checked, and held open
// for the rest of the process, so that nobody can take it away or put
// another directory in its place while the application runs from it.
#pragma once

enum class CacheDirectoryState {
    usable,  // private, this build's record, every entry there with its size
    absent,  // nothing under the name (or it is being renamed away just now)
    damaged, // private, but the record or an entry is missing or wrong
    foreign, // not a plain directory private to this user: never used
};

// Opens the directory `path` (absolute) as itself, never through a link, and
// checks through that handle that it is a directory private to this user
// (cache/private_directory.h); then opens and reads its record, which must be
// this build's, and, with `check_entries`, queries every entry's attributes
// once: present, a file, its recorded size. Nothing is written.
// When usable, the directory and its record stay open to the end of the
// process without delete sharing (neither can be renamed or deleted while a
// run holds them), and application_module_path names the record's first
// entry below `path`. Otherwise whatever was opened is closed again.
CacheDirectoryState open_cache_directory(const wchar_t* path, bool check_entries);
