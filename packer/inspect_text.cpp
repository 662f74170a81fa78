#include "packer/inspect_text.h"

#include <cstdint>
#include <cstdio>

namespace {

bool is_lead(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_trail(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

void append_utf8(std::string& out, uint32_t point) {
    if (point < 0x80) {
        out.push_back(static_cast<char>(point));
    } else if (point < 0x800) {
        out.push_back(static_cast<char>(0xC0 | point >> 6));
        out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    } else if (point < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | point >> 12));
        out.push_back(static_cast<char>(0x80 | (point >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | point >> 18));
        out.push_back(static_cast<char>(0x80 | (point >> 12 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (point >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    }
}

// Walks `text` code point by code point; `unpaired` gets lone surrogates.
template <typename Point, typename Unpaired>
void for_each_point(std::u16string_view text, Point point, Unpaired unpaired) {
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t unit = text[i];
        if (is_lead(unit) && i + 1 < text.size() && is_trail(text[i + 1])) {
            point(0x10000 + ((uint32_t{unit} - 0xD800) << 10) + (text[i + 1] - 0xDC00u));
            ++i;
        } else if (is_lead(unit) || is_trail(unit)) {
            unpaired(unit);
        } else {
            point(unit);
        }
    }
}

} // namespace

bool utf16_to_utf8(std::u16string_view utf16, std::string& utf8) {
    utf8.clear();
    bool paired = true;
    for_each_point(
        utf16, [&](uint32_t point) { append_utf8(utf8, point); },
        [&](char16_t) { paired = false; });
    return paired;
}

std::string shown_utf16(std::u16string_view text) {
    std::string shown;
    for_each_point(
        text,
        [&](uint32_t point) {
            if (point < 0x20 || point == 0x7F) {
                char escape[5];
                std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(point));
                shown += escape;
            } else {
                append_utf8(shown, point);
            }
        },
        [&](char16_t unit) {
            char escape[7];
            std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(unit));
            shown += escape;
        });
    return shown;
}
