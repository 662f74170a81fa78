#include "child/directory_tree_deletion.h"

#include "paths/extended_length_path.h"

#include <windows.h>

#include <cwchar>

namespace {

// The state of the callers that pass none: the cleanup's and the cache's,
// which never run at the same time.
TreeDeletionState shared_state;

// Appends "\" and `name` at `length`; false, changing nothing, when that
// would not fit.
bool append_name(wchar_t* path, size_t length, const wchar_t* name) {
    size_t name_length = wcslen(name);
    if (length + 1 + name_length + 1 > tree_deletion_path_capacity)
        return false;
    path[length] = L'\\';
    wmemcpy(path + length + 1, name, name_length + 1);
    return true;
}

bool is_gone(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Notes that the entry at walk_path stays: `may_go_later` when it was refused
// for a reason that can pass, `unfit` when the shell must not be given it
// (a link, or contents the walk could not see).
// @return true (the entry is left).
bool leave_entry(TreeDeletionState& state, bool may_go_later, bool unfit) {
    if (may_go_later)
        state.retry_may_help = true;
    if (unfit || wcslen(state.walk_path) - state.prefix_length >= MAX_PATH)
        state.fit_for_shell = false;
    return true;
}

// Whether the caller asked the walk to stop: checked before every file call
// that starts on an entry, so that a stop waits at most for the call in
// progress. What a stopped walk leaves stays, and no retry is asked for.
bool stop_requested(const TreeDeletionState& state) {
    return state.stop != nullptr && state.stop->load();
}

// The name of the object that `handle` is open on, below its volume's root;
// null when the system does not report it. GetFinalPathNameByHandleW is not
// used: some systems refuse it past MAX_PATH.
const FILE_NAME_INFO* reported_name(TreeDeletionState& state, HANDLE handle) {
    if (!GetFileInformationByHandleEx(handle, FileNameInfo, state.name_information,
                                      sizeof state.name_information))
        return nullptr;
    const FILE_NAME_INFO* name = reinterpret_cast<const FILE_NAME_INFO*>(state.name_information);
    return name->FileNameLength / 2 < tree_deletion_path_capacity ? name : nullptr;
}

// Whether `handle`, opened at walk_path for an entry found with `attributes`,
// is that entry itself and not what a link leads to.
bool is_entry_itself(TreeDeletionState& state, HANDLE handle, DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        FILE_ATTRIBUTE_TAG_INFO tag = {};
        return GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) &&
               (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    }
    const FILE_NAME_INFO* name = reported_name(state, handle);
    return name != nullptr &&
           CompareStringOrdinal(name->FileName, static_cast<int>(name->FileNameLength / 2),
                                state.expected_name, -1, TRUE) == CSTR_EQUAL;
}

// Clears the read-only attribute (if set), then marks the entry for deletion
// when its handle is closed.
bool mark_for_deletion(HANDLE handle, DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        FILE_BASIC_INFO basic = {};
        basic.FileAttributes = attributes & ~FILE_ATTRIBUTE_READONLY;
        if (basic.FileAttributes == 0)
            basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
    }
    FILE_DISPOSITION_INFO disposition = {TRUE};
    return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                      sizeof disposition) != FALSE;
}

bool empty_directory(TreeDeletionState& state);

HANDLE open_entry(const TreeDeletionState& state, DWORD access) {
    return CreateFileW(
        state.walk_path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Deletes the entry at walk_path, found with `attributes`; a directory that is
// no link is emptied first. A directory is listed while no handle with delete
// access is open on it (the listing's own open would be refused), so it is
// shown to be itself before the listing and again before its deletion.
// @return whether the entry stays.
bool delete_entry(TreeDeletionState& state, DWORD attributes) {
    if (stop_requested(state))
        return leave_entry(state, false, false);
    bool is_directory = (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ==
                        FILE_ATTRIBUTE_DIRECTORY;
    if (is_directory) {
        HANDLE handle = open_entry(state, FILE_READ_ATTRIBUTES);
        if (handle == INVALID_HANDLE_VALUE)
            return is_gone(GetLastError()) ? false : leave_entry(state, true, false);
        bool itself = is_entry_itself(state, handle, attributes);
        CloseHandle(handle);
        if (!itself)
            return leave_entry(state, false, true);
        // What stays inside was noted there.
        if (empty_directory(state))
            return true;
        if (stop_requested(state))
            return leave_entry(state, false, false);
    }
    // A link that stays keeps the shell away as well.
    bool is_link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    HANDLE handle = open_entry(state, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
    if (handle == INVALID_HANDLE_VALUE)
        return is_gone(GetLastError()) ? false : leave_entry(state, true, is_link);
    bool left;
    if (!is_entry_itself(state, handle, attributes))
        // A link that opens as what it points at: neither entered nor deleted.
        left = leave_entry(state, false, true);
    else
        left = !mark_for_deletion(handle, attributes) && leave_entry(state, true, is_link);
    CloseHandle(handle);
    return left;
}

// Deletes every entry of the directory at walk_path (whose reported name is in
// expected_name).
// @return whether anything stays in it.
bool empty_directory(TreeDeletionState& state) {
    wchar_t* walk_path = state.walk_path;
    wchar_t* expected_name = state.expected_name;
    size_t walk_length = wcslen(walk_path);
    size_t expected_length = wcslen(expected_name);
    if (!append_name(walk_path, walk_length, L"*"))
        return leave_entry(state, false, true);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(walk_path, FindExInfoBasic, &found, FindExSearchNameMatch,
                                     nullptr, FIND_FIRST_EX_LARGE_FETCH);
    DWORD error = GetLastError();
    walk_path[walk_length] = L'\0';
    if (search == INVALID_HANDLE_VALUE)
        return error == ERROR_FILE_NOT_FOUND ? false : leave_entry(state, !is_gone(error), true);
    bool left = false;
    do {
        const wchar_t* name = found.cFileName;
        if (wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0)
            continue;
        if (stop_requested(state)) {
            left = leave_entry(state, false, false);
            break;
        }
        if (append_name(walk_path, walk_length, name) &&
            append_name(expected_name, expected_length, name))
            left = delete_entry(state, found.dwFileAttributes) || left;
        else
            left = leave_entry(state, false, true);
        walk_path[walk_length] = L'\0';
        expected_name[expected_length] = L'\0';
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return left;
}

} // namespace

TreeDeletion delete_directory_tree(const wchar_t* directory) {
    return delete_directory_tree(directory, shared_state, nullptr);
}

TreeDeletion delete_directory_tree(const wchar_t* directory, TreeDeletionState& state,
                                   const std::atomic<bool>* stop) {
    state.retry_may_help = false;
    state.fit_for_shell = true;
    state.stop = stop;
    wchar_t* walk_path = state.walk_path;
    TreeDeletion result = {};
    size_t plain_length = wcslen(directory);
    if (plain_length + extended_length_prefix_room >= tree_deletion_path_capacity)
        return result;
    make_extended_length_path(walk_path, tree_deletion_path_capacity, directory);
    state.prefix_length = wcslen(walk_path) - plain_length;

    DWORD attributes = GetFileAttributesW(walk_path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        result.gone = is_gone(error);
        result.retry_may_help = !result.gone;
        result.fit_for_shell = plain_length < MAX_PATH;
        return result;
    }
    // The tree's own name is the start of every entry's.
    HANDLE handle = CreateFileW(walk_path, FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const FILE_NAME_INFO* name =
        handle == INVALID_HANDLE_VALUE ? nullptr : reported_name(state, handle);
    if (name != nullptr) {
        wmemcpy(state.expected_name, name->FileName, name->FileNameLength / 2);
        state.expected_name[name->FileNameLength / 2] = L'\0';
    }
    if (handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
    if (name == nullptr) {
        result.retry_may_help = true;
        result.fit_for_shell = false;
        return result;
    }
    // The tree itself is taken for a plain directory: one that is a link
    // does not open as itself under the name that its path leads to, and is
    // neither entered nor deleted.
    delete_entry(state, attributes & ~FILE_ATTRIBUTE_REPARSE_POINT);

    result.gone = GetFileAttributesW(walk_path) == INVALID_FILE_ATTRIBUTES;
    result.retry_may_help = state.retry_may_help;
    result.fit_for_shell = state.fit_for_shell;
    return result;
}
