// Text conversion for entry names: names reach the packer as UTF-8 (file
// system names, command-line values) and are stored as UTF-16 code units.
#pragma once

#include <string>
#include <string_view>

// Converts strict UTF-8 to UTF-16, code point by code point.
// @return false, leaving `utf16` unspecified, when `utf8` is not well-formed:
//         a stray continuation byte, a truncated sequence, an overlong form,
//         a surrogate code point (U+D800..U+DFFF) or a value above U+10FFFF.
bool utf8_to_utf16(std::string_view utf8, std::u16string& utf16);

// Length in bytes of the well-formed UTF-8 sequence that starts `text`, or 0
// when `text` is empty or does not start with one.
size_t utf8_sequence_length(std::string_view text);
