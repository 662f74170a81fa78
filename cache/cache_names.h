// The names of a build's cache directory and of the directories that the
// cache keeps beside it (format/cache_layout.h): partial directories
// of cold starts, directories on their way out, other builds' directories.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t cache_path_capacity = 4096;

// This build's final directory: the target directory template's expansion,
// absolute. Written once at the start of a run, only read afterwards.
extern wchar_t final_directory_path[cache_path_capacity];

// Writes the first `base_length` code units of `base`, then "<suffix><own
// process id>-<fresh random tag>" into `path` (cache_path_capacity code
// units): a name that no other run uses. An abnormal stop when it does not
// fit.
void make_run_path(wchar_t* path, const wchar_t* base, size_t base_length, const wchar_t* suffix);

enum class BesideKind {
    unrelated,   // not the cache's, or this build's final directory itself
    other_build, // the final directory of another build
    partial,     // a cold start's partial directory (this build's or another's)
    aside,       // a directory renamed aside to be deleted
};

struct BesideName {
    BesideKind kind;
    // The process that made a partial or aside directory.
    uint32_t process_id;
    // The length of the final directory's name within the name: the whole
    // name for another build's, the part before the suffix otherwise.
    size_t base_length;
};

// What the directory `name` (a name in the final directory's parent) is. Other
// builds are told by the final directory's last component with another
// identity in its place: the same text before and after it, the identity
// replaced by as many lower-case hexadecimal digits. A build without an
// identity in that component knows no other build.
BesideName classify_beside_name(const wchar_t* name);

// The last component of final_directory_path.
const wchar_t* final_directory_name();
