// The launcher's own executable path, plain (as the system reports it) and
// resolved (final path, no long-path prefix, short directory part).
#pragma once

#include <cstddef>

constexpr size_t binary_path_capacity = 4097;

// The resolved form when `resolve` is true, the plain form otherwise; each is
// computed at its first request and cached. Callers only read the text.
const wchar_t* get_binary_path(bool resolve);

// Writes the final path of `input` into `output` (capacity in code units; the
// two may be the same buffer). Without `resolve`, or when the file cannot be
// opened or resolved, the output is the input unchanged. Removes "\\?\" before
// a drive letter and turns "\\?\UNC\" into "\\".
void resolve_final_path(wchar_t* output, const wchar_t* input, size_t capacity, bool resolve);

// Converts the directory part of `path` (up to its last backslash) to short
// names in place, keeping the last component as it is.
void shorten_directory_part(wchar_t* path, size_t capacity);

// The prefix rules of resolve_final_path, in place: "\\?\" is removed before a
// drive letter ("\\?\C:\x" gives "C:\x"), then "\\?\UNC\" becomes "\\"; any
// other form keeps its prefix. Exposed for tests.
void remove_long_path_prefix(wchar_t* path);
