// UTF-16 texts of a launcher (entry names, settings) as the inspection shows
// them and as the host's file names need them.
#pragma once

#include <string>
#include <string_view>

// Converts UTF-16 to UTF-8, surrogate pairs joined.
// @return false, leaving `utf8` unspecified, for an unpaired surrogate.
bool utf16_to_utf8(std::u16string_view utf16, std::string& utf8);

// `text` as one printable line of UTF-8: control characters appear as \xNN
// and unpaired surrogates as \uDXXX.
std::string shown_utf16(std::u16string_view text);
