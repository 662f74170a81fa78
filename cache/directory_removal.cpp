#include "cache/directory_removal.h"

#include "base/bounded_text.h"
#include "base/run_ending.h"
#include "base/trace.h"
#include "cache/cache_names.h"
#include "child/directory_tree_deletion.h"
#include "format/cache_layout.h"
#include "paths/extended_length_path.h"

#include <windows.h>

#include <cwchar>

namespace {

// At most 20 pauses of 100 ms, so 2 seconds of waiting besides the deletion passes themselves.
constexpr int deletion_retries = 20;
constexpr DWORD deletion_pause_milliseconds = 100;

// Shared by the functions below except remove_directory_tree, which the control handler also calls
// on its own thread.
wchar_t from_for_system[cache_path_capacity + extended_length_prefix_room];
wchar_t to_for_system[cache_path_capacity + extended_length_prefix_room];

// Whether the process that made a partial or aside directory may still be
// writing it. A process that cannot be opened for another reason than its
// absence (another user's, say) counts as running.
bool process_is_running(uint32_t process_id) {
    // Also skips the aside names that this sweep makes itself, should the enumeration return them.
    if (process_id == GetCurrentProcessId())
        return true;
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, process_id);
    if (process == nullptr)
        return GetLastError() != ERROR_INVALID_PARAMETER;
    // An ended process can still be opened while others hold handles to it, so the wait of 0 ms
    // tells whether it has ended.
    bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

// Only asks whether a file of that name exists; its contents are not read. A directory that merely
// has a matching name is thus left alone.
bool has_record(const wchar_t* directory) {
    wchar_t path[cache_path_capacity];
    copy_text(path, cache_path_capacity, directory);
    append_code_unit(path, cache_path_capacity, L'\\');
    append_text(path, cache_path_capacity, L"" ONEFILE_CACHE_RECORD_NAME);
    DWORD attributes = GetFileAttributesW(
        path_for_file_system(from_for_system, sizeof from_for_system / sizeof(wchar_t), path));
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

} // namespace

void remove_directory_tree(const wchar_t* path) {
    TreeDeletion deletion = delete_directory_tree(path);
    for (int retry = 0; retry < deletion_retries && !deletion.gone && deletion.retry_may_help;
         ++retry) {
        Sleep(deletion_pause_milliseconds);
        deletion = delete_directory_tree(path);
    }
}

// base_length counts within the last component: for C:\c\app-0a1b it is 8, name_at is 5, and 13
// units are kept. An old partial or aside suffix is dropped, so names do not grow.
bool remove_directory_aside(const wchar_t* path, size_t base_length) {
    const wchar_t* separator = wcsrchr(path, L'\\');
    size_t name_at = separator != nullptr ? static_cast<size_t>(separator - path) + 1 : 0;
    wchar_t aside[cache_path_capacity];
    make_run_path(aside, path, name_at + base_length, L"" ONEFILE_CACHE_REMOVE_SUFFIX);
    // The rename is also the test for use: it fails while a run holds the directory or its record
    // open without delete sharing.
    if (!MoveFileExW(
            path_for_file_system(from_for_system, sizeof from_for_system / sizeof(wchar_t), path),
            path_for_file_system(to_for_system, sizeof to_for_system / sizeof(wchar_t), aside), 0))
        return false;
    // The result tells that the old name is free, not that the whole tree is gone.
    remove_directory_tree(aside);
    return true;
}

void remove_unused_directories() {
    wchar_t parent[cache_path_capacity];
    copy_text(parent, cache_path_capacity, final_directory_path);
    wchar_t* separator = wcsrchr(parent, L'\\');
    if (separator == nullptr)
        return;
    separator[1] = L'\0';

    wchar_t pattern[cache_path_capacity];
    copy_text(pattern, cache_path_capacity, parent);
    append_code_unit(pattern, cache_path_capacity, L'*');
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(
        path_for_file_system(from_for_system, sizeof from_for_system / sizeof(wchar_t), pattern),
        FindExInfoBasic, &found, FindExSearchLimitToDirectories, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return;
    wchar_t path[cache_path_capacity];
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
            (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
            continue;
        BesideName name = classify_beside_name(found.cFileName);
        if (name.kind == BesideKind::unrelated)
            continue;
        copy_text(path, cache_path_capacity, parent);
        append_text(path, cache_path_capacity, found.cFileName);
        bool unused = name.kind == BesideKind::other_build ? has_record(path)
                                                           : !process_is_running(name.process_id);
        if (unused && remove_directory_aside(path, name.base_length))
            TRACE(L"cache: removed %ls (%ls)", path,
                  name.kind == BesideKind::other_build ? L"another build's"
                                                       : L"a run's that has ended");
        // An ending (a console control event) ends the run between two
        // removals.
        if (run_ending_claimed())
            wait_for_run_end();
    } while (FindNextFileW(search, &found));
    FindClose(search);
}
