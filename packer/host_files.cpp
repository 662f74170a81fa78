#include "packer/host_files.h"

#include "format/unicode_text.h"
#include "packer/pack_error.h"
#include "packer/platform.h"

#include <cerrno>
#include <cstdio>
#include <memory>

namespace {

// One of the two serves the platform's kind of path.
[[maybe_unused]] bool units_of(const std::string& native, std::u16string& units) {
    return utf8_to_utf16(native, units);
}

[[maybe_unused]] bool units_of(const std::wstring& native, std::u16string& units) {
    // On Windows a wchar_t is already a UTF-16 code unit, so a plain copy keeps even unpaired
    // surrogates.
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

std::string read_whole_file(const std::string& path, const std::string& what) {
    std::filesystem::path host = host_path(path);
    std::error_code error;
    // This follows symbolic links, so a link to a regular file is accepted. Checking before the
    // open means that a directory or a pipe is refused without being opened.
    std::filesystem::file_status status = std::filesystem::status(host, error);
    if (error)
        throw PackError(with_error_text("cannot read " + what + " " + shown_path(path), error));
    if (!std::filesystem::is_regular_file(status))
        throw PackError(what + " " + shown_path(path) + " is not a regular file");
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(open_file(host, "rb"), std::fclose);
    if (!file)
        throw PackError(with_system_error("cannot read " + what + " " + shown_path(path), errno));
    std::string bytes;
    char buffer[1 << 16];
    // Zero ends the loop both at the end of the file and on a failure; the ferror() test below
    // tells them apart, so a failed read does not pass for a shorter file.
    while (size_t got = std::fread(buffer, 1, sizeof buffer, file.get()))
        bytes.append(buffer, got);
    if (std::ferror(file.get()))
        throw PackError(with_system_error("cannot read " + what + " " + shown_path(path), errno));
    return bytes;
}
