#include "format/entry_names.h"

#include "format/payload_format.h"

namespace {

constexpr char16_t separator = u'\\';

bool is_forbidden_character(char16_t unit) {
    if (unit < 0x20)
        return true;
    switch (unit) {
    case u'<':
    case u'>':
    case u':':
    case u'"':
    case u'/':
    case u'|':
    case u'?':
    case u'*':
        return true;
    default:
        return false;
    }
}

char16_t ascii_upper(char16_t unit) {
    return unit >= u'a' && unit <= u'z' ? unit - 0x20 : unit;
}

// Whether `base` (a component up to its first dot) names a DOS device.
bool is_reserved_base(std::u16string_view base) {
    static const char16_t* const plain[] = {u"CON", u"PRN", u"AUX", u"NUL"};
    if (base.size() == 3) {
        for (const char16_t* device : plain) {
            bool same = true;
            for (size_t i = 0; i < 3; ++i)
                same = same && ascii_upper(base[i]) == device[i];
            if (same)
                return true;
        }
        return false;
    }
    if (base.size() != 4 || base[3] < u'1' || base[3] > u'9')
        return false;
    const char16_t units[] = {ascii_upper(base[0]), ascii_upper(base[1]), ascii_upper(base[2])};
    std::u16string_view prefix(units, 3);
    return prefix == u"COM" || prefix == u"LPT";
}

EntryNameFault check_component(std::u16string_view component) {
    if (component.empty())
        return EntryNameFault::empty_component;
    if (component == u"." || component == u"..")
        return EntryNameFault::dot_component;
    for (char16_t unit : component) {
        if (is_forbidden_character(unit))
            return EntryNameFault::forbidden_character;
    }
    if (is_reserved_base(component.substr(0, component.find(u'.'))))
        return EntryNameFault::reserved_device_name;
    if (component.back() == u' ' || component.back() == u'.')
        return EntryNameFault::trailing_space_or_dot;
    return EntryNameFault::none;
}

// Simple uppercase mapping of the blocks named in entry_names.h; each range
// below lists lowercase letters and how they reach their capitals.
char16_t upper_outside_ascii(char16_t u) {
    auto in = [u](char16_t first, char16_t last) { return u >= first && u <= last; };
    auto odd = [u] { return (u & 1) != 0; };
    // Latin-1 Supplement and Latin Extended-A.
    if (u == 0x00B5)
        return 0x039C;
    if (in(0x00E0, 0x00FE) && u != 0x00F7)
        return u - 0x20;
    if (u == 0x00FF)
        return 0x0178;
    if (in(0x0100, 0x012F) || in(0x0132, 0x0137) || in(0x014A, 0x0177))
        return odd() ? u - 1 : u;
    if (u == 0x0131)
        return u'I';
    if (in(0x0139, 0x0148) || in(0x0179, 0x017E))
        return odd() ? u : u - 1;
    if (u == 0x017F)
        return u'S';
    // Greek: tonos vowels, then the basic alphabet with final sigma.
    if (u == 0x03AC)
        return 0x0386;
    if (in(0x03AD, 0x03AF))
        return u - 0x25;
    if (u == 0x03C2)
        return 0x03A3;
    if (in(0x03B1, 0x03CB))
        return u - 0x20;
    if (u == 0x03CC)
        return 0x038C;
    if (in(0x03CD, 0x03CE))
        return u - 0x3F;
    // Cyrillic and Cyrillic Supplement.
    if (in(0x0430, 0x044F))
        return u - 0x20;
    if (in(0x0450, 0x045F))
        return u - 0x50;
    if (in(0x0460, 0x0481) || in(0x048A, 0x04BF) || in(0x04D0, 0x052F))
        return odd() ? u - 1 : u;
    if (in(0x04C1, 0x04CE))
        return odd() ? u : u - 1;
    if (u == 0x04CF)
        return 0x04C0;
    // Armenian.
    if (in(0x0561, 0x0586))
        return u - 0x30;
    // Fullwidth Latin.
    if (in(0xFF41, 0xFF5A))
        return u - 0x20;
    return u;
}

} // namespace

EntryNameFault check_entry_name(std::u16string_view name) {
    if (name.empty())
        return EntryNameFault::empty;
    if (name.size() > entry_name_max_units)
        return EntryNameFault::too_long;
    size_t start = 0;
    for (;;) {
        size_t end = name.find(separator, start);
        EntryNameFault fault = check_component(name.substr(start, end - start));
        if (fault != EntryNameFault::none || end == std::u16string_view::npos)
            return fault;
        start = end + 1;
    }
}

const char* describe_entry_name_fault(EntryNameFault fault) {
    switch (fault) {
    case EntryNameFault::none:
        return "";
    case EntryNameFault::empty:
        return "the name is empty";
    case EntryNameFault::too_long:
        return "the name is longer than 1023 UTF-16 code units";
    case EntryNameFault::empty_component:
        return "the name has an empty path component";
    case EntryNameFault::dot_component:
        return "the name has a \".\" or \"..\" component";
    case EntryNameFault::forbidden_character:
        return "the name has a character that Windows does not allow in file names";
    case EntryNameFault::reserved_device_name:
        return "the name has a component that Windows reserves for a device";
    case EntryNameFault::trailing_space_or_dot:
        return "the name has a component ending in a space or a dot";
    }
    return "";
}

char16_t fold_name_unit(char16_t unit) {
    return unit < 0x80 ? ascii_upper(unit) : upper_outside_ascii(unit);
}

std::u16string fold_entry_name(std::u16string_view name) {
    std::u16string key(name);
    for (char16_t& unit : key)
        unit = fold_name_unit(unit);
    return key;
}
