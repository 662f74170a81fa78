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
        unsigned char byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            literal += '\\';
            literal += c;
        } else if (byte < 0x20 || byte >= 0x7F) {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\%03o", byte);
            literal += escape;
        } else {
            literal += c;
        }
    }
    return literal + "\"";
}

void define_symbol(std::string& source, const char* symbol, int alignment_log) {
    source += "\t.globl " + std::string(symbol) + "\n";
    source += "\t.p2align " + std::to_string(alignment_log) + "\n";
    source += std::string(symbol) + ":\n";
}

// A wide string constant: the code units of `value` and a terminating zero.
void define_wide_string(std::string& source, const char* symbol, const std::string& value,
                        const char* option) {
    std::u16string units;
    if (!utf8_to_utf16(value, units))
        throw PackError(std::string("the ") + option + " is not valid UTF-8");
    units.push_back(0);
    define_symbol(source, symbol, 1);
    for (size_t i = 0; i < units.size(); ++i) {
        char unit[8];
        std::snprintf(unit, sizeof unit, "0x%04x", static_cast<unsigned>(units[i]));
        source += (i % 12 == 0 ? "\t.short " : ", ") + std::string(unit);
        if (i % 12 == 11 || i + 1 == units.size())
            source += "\n";
    }
}

} // namespace

std::string build_settings_assembly(const std::string& payload_path, uint64_t payload_size,
                                    const LauncherSettings& settings) {
    std::string source = "# Build settings of one launcher, written by onefile-pack.\n";
    source += "\t.section .onefile,\"dr\"\n";
    define_symbol(source, "onefile_payload", 3);
    source += "\t.incbin " + string_literal(payload_path) + "\n";

    source += "\t.section .rdata,\"dr\"\n";
    define_symbol(source, "onefile_payload_size", 3);
    source += "\t.quad " + std::to_string(payload_size) + "\n";
    define_wide_string(source, "onefile_target_template", settings.target_template,
                       "target directory template");
    define_wide_string(source, "onefile_company_name", settings.company_name, "company name");
    define_wide_string(source, "onefile_product_name", settings.product_name, "product name");
    define_wide_string(source, "onefile_version", settings.version, "version");
    define_wide_string(source, "onefile_file_version", settings.file_version, "file version");
    define_wide_string(source, "onefile_product_version", settings.product_version,
                       "product version");
    return source;
}
