#include "format/unicode_text.h"

#include <cstdint>

namespace {

bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// Decodes the sequence at the start of `text` (RFC 3629 table of well-formed
// byte sequences). @return its length, 0 if it is not well-formed.
size_t decode_utf8(std::string_view text, uint32_t& point) {
    if (text.empty())
        return 0;
    unsigned char lead = static_cast<unsigned char>(text[0]);
    size_t length = 0;
    uint32_t minimum = 0;
    if (lead < 0x80) {
        point = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        point = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        point = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        point = lead & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length)
        return 0;
    for (size_t i = 1; i < length; ++i) {
        unsigned char byte = static_cast<unsigned char>(text[i]);
        if (!is_continuation(byte))
            return 0;
        point = (point << 6) | (byte & 0x3F);
    }
    if (point < minimum || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

bool utf8_to_utf16(std::string_view utf8, std::u16string& utf16) {
    utf16.clear();
    while (!utf8.empty()) {
        uint32_t point = 0;
        size_t length = decode_utf8(utf8, point);
        if (length == 0)
            return false;
        if (point < 0x10000) {
            utf16.push_back(static_cast<char16_t>(point));
        } else {
            point -= 0x10000;
            utf16.push_back(static_cast<char16_t>(0xD800 + (point >> 10)));
            utf16.push_back(static_cast<char16_t>(0xDC00 + (point & 0x3FF)));
        }
        utf8.remove_prefix(length);
    }
    return true;
}

size_t utf8_sequence_length(std::string_view text) {
    uint32_t point = 0;
    return decode_utf8(text, point);
}
