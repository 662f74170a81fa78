// Entry names that the payload format can carry and that Windows can hold as
// file names below the target directory. Shared by the packer and the
// inspection tool; no platform code.
#pragma once

#include <string>
#include <string_view>

enum class EntryNameFault {
    none,
    empty,                 // no code units at all
    too_long,              // more than entry_name_max_units code units
    empty_component,       // leading, trailing or doubled backslash
    dot_component,         // a "." or ".." component
    forbidden_character,   // below U+0020, or one of < > : " / | ? *
    reserved_device_name,  // CON PRN AUX NUL COM1-9 LPT1-9, any case, any extension
    trailing_space_or_dot, // a component ending in " " or "."
};

// Checks `name` (UTF-16 code units, "\" between components) against the
// format's rules and the Windows file name rules.
// @return the first fault found, EntryNameFault::none for a good name.
EntryNameFault check_entry_name(std::u16string_view name);

// A short English description of `fault` for messages ("" for none).
const char* describe_entry_name_fault(EntryNameFault fault);

// Case-insensitive comparison key of a name: every code unit replaced by its
// simple uppercase form, as Windows file systems compare names. Covers ASCII,
// Latin-1, Latin Extended-A, Greek, Cyrillic, Armenian and the fullwidth Latin
// letters; other code units stand for themselves. Two names whose keys are
// equal would be the same file on Windows.
std::u16string fold_entry_name(std::u16string_view name);

// The key of one code unit (see fold_entry_name).
char16_t fold_name_unit(char16_t unit);
