// Bounded wide text: every copy and append checks the room first and never
// writes past the buffer. A text that would not fit ends the launcher with an
// abnormal stop. `capacity` is the buffer's size in code units, terminator
// included.
#pragma once

#include <cstddef>

// Replaces the buffer's text with `source`.
void copy_text(wchar_t* buffer, size_t capacity, const wchar_t* source);
// Appends `source` after the buffer's current text.
void append_text(wchar_t* buffer, size_t capacity, const wchar_t* source);
// Appends one code unit after the buffer's current text.
void append_code_unit(wchar_t* buffer, size_t capacity, wchar_t unit);
