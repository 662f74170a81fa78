// The launcher's own executable path, plain (as the system reports it) and
// resolved (final path, no long-path prefix, short directory part).
#pragma once

#include <cstddef>

constexpr size_t binary_path_capacity = 4097;

// The two forms of the own path, each computed at its first request and
// cached; callers only read the text. The resolved form: the module file name
// through resolve_final_path and shorten_directory_part.
const wchar_t* get_resolved_binary_path();
// The plain form: the module file name exactly as the system reports it.
const wchar_t* get_plain_binary_path();

// Writes the final path of `input` into `output` (capacity in code units; the
// two may be the same buffer). When the file cannot be opened or resolved,
// the output is the input unchanged. Removes "\\?\" before a drive letter and
// turns "\\?\UNC\" into "\\".
void resolve_final_path(wchar_t* output, const wchar_t* input, size_t capacity);

// Writes `input` into `output` unchanged (capacity in code units; the two may
// be the same buffer): the plain form's counterpart of resolve_final_path,
// with the same abnormal stop when the text does not fit.
void copy_unresolved_path(wchar_t* output, const wchar_t* input, size_t capacity);

// Converts the directory part of `path` (up to its last backslash) to short
// names in place, keeping the last component as it is.
void shorten_directory_part(wchar_t* path, size_t capacity);

// The prefix rules of resolve_final_path, in place: "\\?\" is removed before a
// drive letter ("\\?\C:\x" gives "C:\x"), then "\\?\UNC\" becomes "\\"; any
// other form keeps its prefix. Exposed for tests.
void remove_long_path_prefix(wchar_t* path);
