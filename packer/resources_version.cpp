#include "packer/resources_version.h"

#include "format/little_endian.h"
#include "format/unicode_text.h"
#include "packer/pack_error.h"
#include "packer/settings_checks.h"

#include <array>
#include <cassert>
#include <vector>

namespace {

constexpr uint32_t value_is_binary = 0;
constexpr uint32_t value_is_text = 1;

void pad_to_4(std::string& bytes) {
    while (bytes.size() % 4 != 0)
        bytes.push_back('\0');
}

std::string utf16le(const std::u16string& units) {
    std::string bytes;
    for (char16_t unit : units)
        append_le(bytes, unit, 2);
    return bytes;
}

// One node of the tree: wLength, wValueLength (in code units for a text
// value, in bytes otherwise), wType, the key with its terminator, padding to
// 4, the value, then each child padded to 4. wLength counts up to the end of
// the value or of the last child, without padding after it.
std::string version_node(const std::u16string& key, const std::string& value, uint32_t value_length,
                         uint32_t type, const std::vector<std::string>& children) {
    std::string node(6, '\0');
    node += utf16le(key + u'\0');
    pad_to_4(node);
    node += value;
    for (const std::string& child : children) {
        pad_to_4(node);
        node += child;
    }
    if (node.size() > 0xFFFF)
        throw PackError("the version resource would pass 64 KiB: the names are too long");
    set_le(node, 0, node.size(), 2);
    set_le(node, 2, value_length, 2);
    set_le(node, 4, type, 2);
    return node;
}

std::u16string wide(const std::string& text, const char* what) {
    std::u16string units;
    if (!utf8_to_utf16(text, units))
        throw PackError(std::string("the ") + what + " is not valid UTF-8");
    return units;
}

// A string of the table: the text and its terminator.
std::string string_node(const char16_t* key, const std::u16string& text) {
    std::u16string value = text + u'\0';
    return version_node(key, utf16le(value), static_cast<uint32_t>(value.size()), value_is_text,
                        {});
}

// A version as the two 32-bit halves of VS_FIXEDFILEINFO.
void append_version(std::string& bytes, const std::string& dotted) {
    std::array<uint16_t, 4> parts{};
    bool parsed = parse_dotted_version(dotted, parts);
    assert(parsed);
    (void)parsed;
    append_le(bytes, uint32_t{parts[0]} << 16 | parts[1], 4);
    append_le(bytes, uint32_t{parts[2]} << 16 | parts[3], 4);
}

} // namespace

std::string version_resource(const LauncherSettings& settings,
                             const std::string& original_filename) {
    std::u16string file_name;
    if (!utf8_to_utf16(original_filename, file_name))
        throw PackError("the output file name " + shown_path(original_filename) +
                        " is not valid UTF-8");
    std::u16string company = wide(settings.company_name, "company name");
    std::u16string product = wide(settings.product_name, "product name");

    std::string fixed;
    append_le(fixed, 0xFEEF04BD, 4); // dwSignature
    append_le(fixed, 0x00010000, 4); // dwStrucVersion
    append_version(fixed, settings.file_version);
    append_version(fixed, settings.product_version);
    append_le(fixed, 0x3F, 4);    // dwFileFlagsMask
    append_le(fixed, 0, 4);       // dwFileFlags
    append_le(fixed, 0x40004, 4); // dwFileOS: VOS_NT_WINDOWS32
    append_le(fixed, 1, 4);       // dwFileType: VFT_APP
    append_le(fixed, 0, 4);       // dwFileSubtype
    append_le(fixed, 0, 8);       // dwFileDateMS, dwFileDateLS

    std::u16string file_version(settings.file_version.begin(), settings.file_version.end());
    std::u16string product_version(settings.product_version.begin(),
                                   settings.product_version.end());
    std::string table = version_node(
        u"040904B0", "", 0, value_is_text,
        {string_node(u"CompanyName", company), string_node(u"FileDescription", product),
         string_node(u"FileVersion", file_version), string_node(u"OriginalFilename", file_name),
         string_node(u"ProductName", product), string_node(u"ProductVersion", product_version)});
    std::string translation;
    append_le(translation, 0x409, 2);
    append_le(translation, 1200, 2);
    return version_node(
        u"VS_VERSION_INFO", fixed, static_cast<uint32_t>(fixed.size()), value_is_binary,
        {version_node(u"StringFileInfo", "", 0, value_is_text, {table}),
         version_node(u"VarFileInfo", "", 0, value_is_text,
                      {version_node(u"Translation", translation, 4, value_is_binary, {})})});
}
