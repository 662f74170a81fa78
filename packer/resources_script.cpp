/*
 * Builds the text of a resource script that names the manifest and the icon and spells out the
 * version information. Values from the settings enter it either as four numbers or as quoted
 * literals, so that no character in them can end a string early. The script refers to its files by
 * bare name, so they must lie where the compiler runs.
 */
#include "packer/resources_script.h"

#include "packer/pack_error.h"
#include "packer/settings_checks.h"
#include "payload/format/unicode_text.h"

#include <cassert>
#include <cstdio>

// Shared with the code that writes the work files, so that the script and the files agree on the
// names.
const char* const resource_manifest_name = "launcher.manifest";
const char* const resource_icon_name = "launcher.ico";

namespace {

// "A, B, C, D" for a FILEVERSION or PRODUCTVERSION statement.
std::string numeric_version(const std::string& dotted) {
    std::array<uint16_t, 4> parts{};
    bool parsed = parse_dotted_version(dotted, parts);
    // The version must have been checked before; in builds without assertions a bad one goes
    // unnoticed here.
    assert(parsed);
    (void)parsed;
    return std::to_string(parts[0]) + ", " + std::to_string(parts[1]) + ", " +
           std::to_string(parts[2]) + ", " + std::to_string(parts[3]);
}

void add_value(std::string& script, const char* key, const std::string& value) {
    script += "      VALUE \"" + std::string(key) + "\", " + resource_string_literal(value) + "\n";
}

} // namespace

std::string resource_string_literal(const std::string& text) {
    std::string literal = "\"";
    for (char c : text) {
        // Unsigned, because a UTF-8 byte such as 0xC3 can be negative as a char and would then
        // count as a control character.
        unsigned char byte = static_cast<unsigned char>(c);
        if (c == '"') {
            literal += "\"\"";
        } else if (c == '\\') {
            literal += "\\\\";
        } else if (byte < 0x20 || byte == 0x7F) {
            // Room for the backslash, three digits and the terminator. A newline becomes \012;
            // with three digits always written, a digit that follows in the text is not taken into
            // the escape.
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\%03o", byte);
            literal += escape;
        } else {
            literal += c;
        }
    }
    return literal + "\"";
}

std::string resource_script(const LauncherSettings& settings,
                            const std::string& original_filename) {
    // Only the success of the conversion matters; the script itself takes the name's UTF-8 bytes.
    std::u16string ignored;
    if (!utf8_to_utf16(original_filename, ignored))
        throw PackError("the output file name " + shown_path(original_filename) +
                        " is not valid UTF-8");

    std::string script = "// Resources of one launcher, written by onefile-pack.\n"
                         "#pragma code_page(65001)\n"
                         "LANGUAGE 0x09, 0x01\n\n";
    script += "1 24 " + resource_string_literal(resource_manifest_name) + "\n";
    script += "1 ICON " + resource_string_literal(resource_icon_name) + "\n\n";

    script += "1 VERSIONINFO\n";
    script += "FILEVERSION " + numeric_version(settings.file_version) + "\n";
    script += "PRODUCTVERSION " + numeric_version(settings.product_version) + "\n";
    script += "FILEFLAGSMASK 0x3f\n"
              "FILEFLAGS 0x0\n"
              "FILEOS 0x40004\n" // VOS_NT_WINDOWS32
              "FILETYPE 0x1\n"   // VFT_APP
              "FILESUBTYPE 0x0\n"
              "BEGIN\n"
              "  BLOCK \"StringFileInfo\"\n"
              "  BEGIN\n"
              "    BLOCK \"040904B0\"\n"
              "    BEGIN\n";
    // These strings show the versions as the settings spell them, unlike the four numbers above.
    // The product name also serves as the file description.
    add_value(script, "CompanyName", settings.company_name);
    add_value(script, "FileDescription", settings.product_name);
    add_value(script, "FileVersion", settings.file_version);
    add_value(script, "OriginalFilename", original_filename);
    add_value(script, "ProductName", settings.product_name);
    add_value(script, "ProductVersion", settings.product_version);
    script += "    END\n"
              "  END\n"
              "  BLOCK \"VarFileInfo\"\n"
              "  BEGIN\n"
              "    VALUE \"Translation\", 0x409, 1200\n"
              "  END\n"
              "END\n";
    return script;
}
