// Bounded wide text: every copy and append checks the room first and never
// writes past the buffer. A text that would not fit ends the launcher with an
// abnormal stop. `capacity` is the buffer's size in code units, terminator
// included.
#pragma once

#include <cstddef>
#include <cstdint>

// Replaces the buffer's text with `source`.
void copy_text(wchar_t* buffer, size_t capacity, const wchar_t* source);
// Appends `source` after the buffer's current text.
void append_text(wchar_t* buffer, size_t capacity, const wchar_t* source);
// Appends one code unit after the buffer's current text.
void append_code_unit(wchar_t* buffer, size_t capacity, wchar_t unit);
// Appends `value` in decimal digits, at least `digits` of them (leading
// zeros), after the buffer's current text.
void append_decimal(wchar_t* buffer, size_t capacity, uint64_t value, size_t digits = 1);
