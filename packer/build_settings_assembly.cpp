/*
 * Turns a launcher's settings into GNU assembler text. Every value is converted to UTF-16 before
 * any text is built, because the records near the start of the block state the lengths of values
 * that come later. Header, records, keys, values and payload follow in that order in one section,
 * with offsets left as label differences. The payload is not read here: only its path and the
 * caller's length enter the text.
 */
#include "packer/build_settings_assembly.h"

#include "packer/pack_error.h"
#include "payload/format/unicode_text.h"

#include <cstdio>

namespace {

// `text` as an assembler string literal: quote and backslash escaped, every
// byte outside printable ASCII in octal.
std::string string_literal(const std::string& text) {
    std::string literal = "\"";
    for (char c : text) {
        // Without the cast, a byte from 0x80 up would be negative where char is signed and would
        // be formatted as a long octal number.
        unsigned char byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            literal += '\\';
            literal += c;
        } else if (byte < 0x20 || byte >= 0x7F) {
            char escape[5];
            // Three digits each time, so that a digit following in the text is not drawn into the
            // escape: byte 1 and then '2' give \0012.
            std::snprintf(escape, sizeof escape, "\\%03o", byte);
            literal += escape;
        } else {
            literal += c;
        }
    }
    return literal + "\"";
}

// `alignment_log` is a power of two: 1 aligns to 2 bytes, 3 to 8. The alignment stands before the
// label, so the symbol names the address after any padding.
void define_symbol(std::string& source, const char* symbol, int alignment_log) {
    source += "\t.globl " + std::string(symbol) + "\n";
    source += "\t.p2align " + std::to_string(alignment_log) + "\n";
    source += std::string(symbol) + ":\n";
}

// One setting of the image: its symbol, its key in the settings block, the
// value's place in LauncherSettings and its name in messages.
struct Setting {
    const char* symbol;
    const char* key;
    std::string LauncherSettings::*value;
    const char* option;
};

const Setting settings_table[] = {
    {"onefile_target_template", "target_template", &LauncherSettings::target_template,
     "target directory template"},
    {"onefile_company_name", "company_name", &LauncherSettings::company_name, "company name"},
    {"onefile_product_name", "product_name", &LauncherSettings::product_name, "product name"},
    {"onefile_version", "version", &LauncherSettings::version, "version"},
    {"onefile_file_version", "file_version", &LauncherSettings::file_version, "file version"},
    {"onefile_product_version", "product_version", &LauncherSettings::product_version,
     "product version"},
};

std::u16string wide_value(const std::string& value, const char* option) {
    std::u16string units;
    if (!utf8_to_utf16(value, units))
        throw PackError(std::string("the ") + option + " is not valid UTF-8");
    return units;
}

// A wide string constant: the code units of `units` and a terminating zero.
void define_wide_string(std::string& source, const char* symbol, std::u16string units) {
    // `units` is a copy, so the caller's text stays without the terminator. An empty value still
    // yields one zero unit for its symbol to name.
    units.push_back(0);
    define_symbol(source, symbol, 1);
    for (size_t i = 0; i < units.size(); ++i) {
        char unit[8];
        std::snprintf(unit, sizeof unit, "0x%04x", static_cast<unsigned>(units[i]));
        // Twelve units to a line: 13 units give a full line and a second .short with the last one.
        source += (i % 12 == 0 ? "\t.short " : ", ") + std::string(unit);
        if (i % 12 == 11 || i + 1 == units.size())
            source += "\n";
    }
}

// The distance of `label` from the block's start, as the assembler resolves it.
std::string offset_of(const std::string& label) {
    return label + " - .Lsettings_block";
}

} // namespace

std::string build_settings_assembly(const std::string& payload_path, uint64_t payload_size,
                                    const LauncherSettings& settings) {
    constexpr size_t count = sizeof settings_table / sizeof settings_table[0];
    std::u16string values[count];
    for (size_t i = 0; i < count; ++i)
        values[i] = wide_value(settings.*settings_table[i].value, settings_table[i].option);

    std::string source = "# Build settings of one launcher, written by onefile-pack.\n";
    // The flags make the section initialised, read-only data.
    source += std::string("\t.section ") + settings_section_name + ",\"dr\"\n";
    source += "\t.p2align 3\n.Lsettings_block:\n";
    // The signature array has no terminating NUL, so its length is passed along; its last byte, 1,
    // comes out as \001.
    source +=
        "\t.ascii " +
        string_literal(std::string(settings_block_signature, sizeof settings_block_signature)) +
        "\n";
    source += "\t.quad " + offset_of("onefile_payload") + "\n";
    // This label lies inside the header. Offset 16 is already a multiple of 8, so the alignment
    // adds no padding and the fields after it keep their places.
    define_symbol(source, "onefile_payload_size", 3);
    source += "\t.quad " + std::to_string(payload_size) + "\n";
    source += "\t.long " + std::to_string(count) + ", 0\n";
    for (size_t i = 0; i < count; ++i) {
        const Setting& setting = settings_table[i];
        // The value length leaves out the terminator: "1.2" is recorded as 3 although four units
        // are stored.
        source += "\t.long " + offset_of(".Lkey_" + std::to_string(i)) + ", " +
                  std::to_string(std::string(setting.key).size()) + ", " +
                  offset_of(setting.symbol) + ", " + std::to_string(values[i].size()) + "\n";
    }
    for (size_t i = 0; i < count; ++i)
        source += ".Lkey_" + std::to_string(i) + ":\n\t.ascii " +
                  string_literal(settings_table[i].key) + "\n";
    for (size_t i = 0; i < count; ++i)
        define_wide_string(source, settings_table[i].symbol, values[i]);

    // The block itself starts on a multiple of 8, so this alignment also makes the payload's
    // offset from the block's start a multiple of 8.
    define_symbol(source, "onefile_payload", 3);
    source += "\t.incbin " + string_literal(payload_path) + "\n";
    return source;
}
