#include "paths/binary_path.h"

#include "base/bounded_text.h"
#include "base/error_reporting.h"

#include <windows.h>

#include <cstdlib>
#include <cwchar>

namespace {

// Static buffers start zeroed, and an empty first character means not computed yet.
wchar_t resolved_binary_path[binary_path_capacity];
wchar_t plain_binary_path[binary_path_capacity];

using GetFinalPathNameByHandleWFunction = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);

// Looked up at every call, so that a system without it still runs.
GetFinalPathNameByHandleWFunction find_get_final_path_name() {
    HMODULE kernel32 = GetModuleHandleA("Kernel32.dll");
    if (kernel32 == nullptr)
        return nullptr;
    FARPROC found = GetProcAddress(kernel32, "GetFinalPathNameByHandleW");
    return reinterpret_cast<GetFinalPathNameByHandleWFunction>(reinterpret_cast<void (*)()>(found));
}

} // namespace

// Turns "\\?\C:\a" into "C:\a" and "\\?\UNC\server\share" into "\\server\share". Other forms, such
// as "\\?\Volume{...}", keep the prefix, as they mean nothing without it. The + 1 moves the
// terminator along.
void remove_long_path_prefix(wchar_t* path) {
    if (wcsncmp(path, L"\\\\?\\", 4) == 0 && path[4] != 0 && path[5] == L':')
        wmemmove(path, path + 4, wcslen(path + 4) + 1);
    if (wcsncmp(path, L"\\\\?\\UNC\\", 8) == 0)
        wmemmove(path + 2, path + 8, wcslen(path + 8) + 1);
}

const wchar_t* get_resolved_binary_path() {
    wchar_t* path = resolved_binary_path;
    if (path[0] != 0)
        return path;
    GetModuleFileNameW(nullptr, path, binary_path_capacity);
    // Resolving comes before shortening, because the final path would bring the long names back.
    resolve_final_path(path, path, binary_path_capacity);
    shorten_directory_part(path, binary_path_capacity);
    return path;
}

const wchar_t* get_plain_binary_path() {
    wchar_t* path = plain_binary_path;
    if (path[0] != 0)
        return path;
    GetModuleFileNameW(nullptr, path, binary_path_capacity);
    // With one buffer for both sides nothing is copied; the call only checks that the text ends
    // within the capacity.
    copy_unresolved_path(path, path, binary_path_capacity);
    return path;
}

void copy_unresolved_path(wchar_t* output, const wchar_t* input, size_t capacity) {
    // The output may be its own input, as long as the text is terminated
    // within the capacity.
    if (output != input)
        copy_text(output, capacity, input);
    else if (wcsnlen(output, capacity) >= capacity)
        abnormal_stop();
}

void resolve_final_path(wchar_t* output, const wchar_t* input, size_t capacity) {
    // Access 0 is enough to ask for the path, and sharing everything avoids conflicts with other
    // open handles.
    HANDLE file = CreateFileW(input, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // The copy is the result whenever the file cannot be opened or the lookup is missing or fails.
    copy_unresolved_path(output, input, capacity);
    if (file == INVALID_HANDLE_VALUE)
        return;

    DWORD length = 0;
    GetFinalPathNameByHandleWFunction get_final_path_name = find_get_final_path_name();
    if (get_final_path_name != nullptr)
        length = get_final_path_name(file, output, static_cast<DWORD>(capacity), 0);
    CloseHandle(file);
    // A final path that does not fit comes back as its needed size; a failure
    // (0) leaves the copy of the input in place.
    if (length >= capacity)
        abnormal_stop();
    remove_long_path_prefix(output);
}

// Only the directory part is shortened, so the file keeps its long name: "C:\Program
// Files\tool.exe" may become "C:\PROGRA~1\tool.exe".
void shorten_directory_part(wchar_t* path, size_t capacity) {
    if (path[0] == 0)
        return;
    wchar_t* last_component = nullptr;
    wchar_t* last_backslash = wcsrchr(path, L'\\');
    if (last_backslash != nullptr) {
        // A copy is needed because the short form is written over this buffer.
        last_component = _wcsdup(last_backslash + 1);
        if (last_component == nullptr)
            abnormal_stop();
        *last_backslash = 0;
    }

    // Without a buffer the call returns the size needed, terminator included; 0 means failure and
    // leaves the directory as it is.
    DWORD needed = GetShortPathNameW(path, nullptr, 0);
    if (needed != 0) {
        wchar_t* short_form = static_cast<wchar_t*>(malloc((needed + 1) * sizeof(wchar_t)));
        if (short_form == nullptr)
            abnormal_stop();
        short_form[needed] = 0;
        // On success the count leaves out the terminator and is below `needed`; a larger one means
        // that the path grew between the calls.
        DWORD written = GetShortPathNameW(path, short_form, needed);
        if (written > needed)
            abnormal_stop();
        if (written != 0)
            copy_text(path, capacity, short_form);
        free(short_form);
    }

    if (last_component != nullptr) {
        // Also runs when nothing was shortened, since the backslash was overwritten above.
        append_code_unit(path, capacity, L'\\');
        append_text(path, capacity, last_component);
        free(last_component);
    }
}
