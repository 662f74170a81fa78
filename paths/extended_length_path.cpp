#include "paths/extended_length_path.h"

#include "base/bounded_text.h"

#include <cwchar>

void make_extended_length_path(wchar_t* output, size_t capacity, const wchar_t* path) {
    // Each test runs only if the previous one held, so short text is not read past its terminator.
    bool drive = path[0] != L'\0' && path[1] == L':' && path[2] == L'\\';
    bool unc = path[0] == L'\\' && path[1] == L'\\' && path[2] != L'?' && path[2] != L'.';
    if (drive) {
        copy_text(output, capacity, L"\\\\?\\");
        append_text(output, capacity, path);
    } else if (unc) {
        copy_text(output, capacity, L"\\\\?\\UNC\\");
        // Dropping two backslashes after writing eight units is a net growth of 6:
        // "\\server\share" gives "\\?\UNC\server\share".
        append_text(output, capacity, path + 2);
    } else {
        copy_text(output, capacity, path);
    }
}

const wchar_t* path_for_file_system(wchar_t* output, size_t capacity, const wchar_t* path) {
    // Here `output` stays unwritten, so only the returned pointer is valid to use.
    if (wcslen(path) < plain_path_limit)
        return path;
    make_extended_length_path(output, capacity, path);
    return output;
}
