#include "paths/extract_base.h"

#include "base/environment.h"
#include "base/error_reporting.h"
#include "paths/extended_length_path.h"

#include <windows.h>

namespace {

// A longer folder leaves no room for the target directory's name below it.
constexpr size_t checked_path_capacity = 4096;

bool is_separator(wchar_t unit) {
    return unit == L'\\' || unit == L'/';
}

// A drive letter, a colon and a separator, or two separators (a UNC path or
// one of the system's prefixed forms); no path relative to a current
// directory or drive.
bool is_absolute(const wchar_t* path) {
    bool letter = (path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z');
    bool drive = letter && path[1] == L':' && is_separator(path[2]);
    return drive || (is_separator(path[0]) && is_separator(path[1]));
}

// The attributes of the folder `path` names, normalised first ("/", "." and
// ".." resolved), past MAX_PATH too; INVALID_FILE_ATTRIBUTES when it names
// nothing or is too long to name a target directory's folder.
DWORD read_attributes(const wchar_t* path) {
    wchar_t full_path[checked_path_capacity];
    wchar_t for_system[checked_path_capacity + extended_length_prefix_room];
    DWORD length = GetFullPathNameW(path, checked_path_capacity, full_path, nullptr);
    if (length == 0 || length >= checked_path_capacity)
        return INVALID_FILE_ATTRIBUTES;
    return GetFileAttributesW(
        path_for_file_system(for_system, sizeof for_system / sizeof(wchar_t), full_path));
}

} // namespace

const wchar_t* read_extract_base() {
    const wchar_t* value = get_environment_variable("MORVEL_ONEFILE_EXTRACT_BASE");
    if (value == nullptr)
        return nullptr;
    if (!is_absolute(value))
        fatal_extract_base_error(value, "is not an absolute path");
    DWORD attributes = read_attributes(value);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        fatal_extract_base_error(value, "names no folder");
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        fatal_extract_base_error(value, "names a link, not a folder");
    return value;
}
