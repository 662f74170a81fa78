#include "packer/host_files.h"

#include "payload/format/unicode_text.h"

namespace {

// One of the two serves the platform's kind of path.
[[maybe_unused]] bool units_of(const std::string& native, std::u16string& units) {
    return utf8_to_utf16(native, units);
}

[[maybe_unused]] bool units_of(const std::wstring& native, std::u16string& units) {
    units.assign(native.begin(), native.end());
    return true;
}

} // namespace

std::filesystem::path host_path(const std::string& utf8) {
    return std::filesystem::u8path(utf8);
}

std::string utf8_text(const std::filesystem::path& path) {
    return path.u8string();
}

bool file_name_units(const std::filesystem::path& name, std::u16string& units) {
    return units_of(name.native(), units);
}

std::string with_error_text(const std::string& what, const std::error_code& error) {
    return what + ": " + error.message();
}
