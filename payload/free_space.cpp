#include "payload/free_space.h"

#include "base/build_settings.h"
#include "base/error_reporting.h"
#include "base/trace.h"

#include <windows.h>

#include <cstdint>
#include <cwchar>

namespace {

constexpr size_t path_capacity = 4096;

// Cuts `path` after its last backslash that has text before it (the
// backslash kept, as the system wants a directory given by its root);
// false when none is left.
bool cut_to_parent(wchar_t* path) {
    size_t length = wcslen(path);
    while (length > 0 && path[length - 1] == L'\\')
        --length;
    while (length > 0 && path[length - 1] != L'\\')
        --length;
    if (length == 0)
        return false;
    path[length] = L'\0';
    return true;
}

} // namespace

void check_free_space(const wchar_t* directory) {
    uint64_t needed = 0;
    if (!read_content_size(&needed) || needed == 0 || wcslen(directory) >= path_capacity) {
        TRACE(L"free space: not checked (the content size is unknown)");
        return;
    }
    wchar_t ancestor[path_capacity];
    wcscpy(ancestor, directory);
    ULARGE_INTEGER available = {};
    bool answered = false;
    while (!answered && cut_to_parent(ancestor))
        answered = GetDiskFreeSpaceExW(ancestor, &available, nullptr, nullptr) != FALSE;
    if (answered)
        TRACE(L"free space: %I64u bytes needed, %I64u free on %ls",
              static_cast<unsigned long long>(needed),
              static_cast<unsigned long long>(available.QuadPart), ancestor);
    else
        TRACE(L"free space: not checked (no folder above the target answers)");
    if (answered && available.QuadPart < needed)
        fatal_disk_space_error(directory, needed, available.QuadPart);
}
