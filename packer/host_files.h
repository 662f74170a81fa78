// File names between the packer's UTF-8 texts and the host's paths, the same
// code on every platform.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

// The path named by the UTF-8 text `utf8` (on Windows converted to UTF-16).
std::filesystem::path host_path(const std::string& utf8);

// `path` as UTF-8 text.
std::string utf8_text(const std::filesystem::path& path);

// The UTF-16 code units of a host file name: the UTF-8 bytes of a POSIX name
// decoded, the wide characters of a Windows name as they are.
// @return false for a POSIX name that is not valid UTF-8.
bool file_name_units(const std::filesystem::path& name, std::u16string& units);

// The bytes of the regular file at the UTF-8 path `path`; `what` names it in
// messages ("the icon").
// @throws PackError with one line naming the file and the reason.
std::string read_whole_file(const std::string& path, const std::string& what);

// `what`, a colon and the text of `error`.
std::string with_error_text(const std::string& what, const std::error_code& error);
