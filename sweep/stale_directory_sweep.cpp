#include "sweep/stale_directory_sweep.h"

#include "base/build_settings.h"
#include "base/run_state.h"
#include "base/trace.h"
#include "child/directory_tree_deletion.h"
#include "paths/extended_length_path.h"
#include "sweep/run_directory_names.h"

#include <windows.h>

#include <winternl.h>

#include <atomic>
#include <cwchar>

// The thread that starts the sweep and the one that stops it share
// sweep_thread and sweep_ended under sweep_lock; the sweep's thread reads
// the shape and the folder, which are final before it starts, and
// stop_requested. Everything else below is the sweep thread's alone.

namespace {

constexpr size_t sweep_path_capacity = target_directory_capacity;
// The most candidates a sweep looks at closely (each costs an open).
constexpr int sweep_candidates_most = 64;

SRWLOCK sweep_lock = SRWLOCK_INIT;
HANDLE sweep_thread;
bool sweep_ended;
std::atomic<bool> stop_requested{false};

RunNameShape shape;
// The folder that holds the target directory, with its final backslash, and
// the target directory's own name within target_directory_path.
wchar_t folder[sweep_path_capacity];
size_t folder_length;
const wchar_t* own_name;

wchar_t candidate_path[sweep_path_capacity];
wchar_t aside_path[sweep_path_capacity];
wchar_t path_for_system[sweep_path_capacity + extended_length_prefix_room];
TreeDeletionState deletion_state;

// The user of this process and the owner that its new objects get.
alignas(TOKEN_USER) unsigned char token_user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
alignas(TOKEN_OWNER) unsigned char token_owner[sizeof(TOKEN_OWNER) + SECURITY_MAX_SID_SIZE];
alignas(SECURITY_DESCRIPTOR) unsigned char owner_descriptor[1024];
alignas(FILE_RENAME_INFO) unsigned char rename_information[sizeof(FILE_RENAME_INFO) +
                                                           sweep_path_capacity * sizeof(wchar_t)];

bool stopped() {
    return stop_requested.load();
}

bool read_token() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    DWORD size = 0;
    bool read = GetTokenInformation(token, TokenUser, token_user, sizeof token_user, &size) &&
                GetTokenInformation(token, TokenOwner, token_owner, sizeof token_owner, &size);
    CloseHandle(token);
    return read;
}

bool is_owned_by_user(HANDLE directory) {
    DWORD needed = 0;
    if (!GetKernelObjectSecurity(directory, OWNER_SECURITY_INFORMATION, owner_descriptor,
                                 sizeof owner_descriptor, &needed))
        return false;
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (!GetSecurityDescriptorOwner(owner_descriptor, &owner, &defaulted) || owner == nullptr)
        return false;
    return EqualSid(owner, reinterpret_cast<TOKEN_USER*>(token_user)->User.Sid) ||
           EqualSid(owner, reinterpret_cast<TOKEN_OWNER*>(token_owner)->Owner);
}

// Whether a process of id `pid` lives that started no later than `made`:
// the run that made the directory may still be running. One that cannot be
// opened for another reason than its absence counts as living.
bool run_process_lives(uint32_t pid, const LARGE_INTEGER& made) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid);
    if (process == nullptr)
        return GetLastError() != ERROR_INVALID_PARAMETER;
    bool lives = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    FILETIME created, exited, kernel, user;
    if (lives && GetProcessTimes(process, &created, &exited, &kernel, &user)) {
        ULARGE_INTEGER started;
        started.LowPart = created.dwLowDateTime;
        started.HighPart = created.dwHighDateTime;
        lives = started.QuadPart <= static_cast<ULONGLONG>(made.QuadPart);
    }
    CloseHandle(process);
    return lives;
}

// Joins folder and `name` (and `suffix`) into `path`; false when it does not fit.
bool join(wchar_t* path, const wchar_t* name, const wchar_t* suffix) {
    size_t name_length = wcslen(name), suffix_length = wcslen(suffix);
    if (folder_length + name_length + suffix_length >= sweep_path_capacity)
        return false;
    wmemcpy(path, folder, folder_length);
    wmemcpy(path + folder_length, name, name_length);
    wmemcpy(path + folder_length + name_length, suffix, suffix_length + 1);
    return true;
}

// Renames the directory open as `directory` to aside_path, never over
// another entry. The name is the system's own form of the path.
bool rename_aside(HANDLE directory) {
    make_extended_length_path(path_for_system, sizeof path_for_system / sizeof(wchar_t),
                              aside_path);
    if (path_for_system[0] != L'\\' || path_for_system[1] != L'\\' || path_for_system[2] != L'?' ||
        path_for_system[3] != L'\\')
        return false;
    path_for_system[1] = L'?';
    path_for_system[2] = L'?';
    size_t length = wcslen(path_for_system);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(rename_information);
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(length * sizeof(wchar_t));
    wmemcpy(rename->FileName, path_for_system, length + 1);
    IO_STATUS_BLOCK status_block = {};
    return NT_SUCCESS(NtSetInformationFile(
        directory, &status_block, rename,
        static_cast<ULONG>(sizeof(FILE_RENAME_INFO) + length * sizeof(wchar_t)),
        FileRenameInformation));
}

// Removes the directory `name` of the folder if it is a killed run's, the
// run that `match` names; `aside` when an earlier sweep renamed it aside.
// @return whether it was taken for removal.
bool remove_if_stale(const wchar_t* name, const RunNameMatch& match, bool aside) {
    if (!join(candidate_path, name, L"") ||
        !join(aside_path, name, aside ? L"" : L"" ONEFILE_SWEEP_ASIDE_SUFFIX))
        return false;
    // Delete access is refused while a run holds the directory.
    HANDLE directory =
        CreateFileW(path_for_file_system(path_for_system, sizeof path_for_system / sizeof(wchar_t),
                                         candidate_path),
                    DELETE | READ_CONTROL | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (directory == INVALID_HANDLE_VALUE) {
        TRACE(L"sweep: left %ls (a run holds it, or it cannot be opened: error %lu)",
              candidate_path, GetLastError());
        return false;
    }
    FILE_BASIC_INFO basic = {};
    const wchar_t* kept = nullptr;
    if (!GetFileInformationByHandleEx(directory, FileBasicInfo, &basic, sizeof basic) ||
        (basic.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) !=
            FILE_ATTRIBUTE_DIRECTORY)
        kept = L"not a plain directory";
    else if (!is_owned_by_user(directory))
        kept = L"another user's";
    else if (shape.has_pid && run_process_lives(match.pid, basic.CreationTime))
        kept = L"the process of its name still runs";
    else if (stopped())
        kept = L"the run ended first";
    else if (!aside && !rename_aside(directory))
        kept = L"it cannot be renamed aside";
    CloseHandle(directory);
    if (kept != nullptr) {
        TRACE(L"sweep: left %ls (%ls)", candidate_path, kept);
        return false;
    }
    TreeDeletion deletion = delete_directory_tree(aside_path, deletion_state, &stop_requested);
    TRACE(L"sweep: %ls %ls", deletion.gone ? L"removed" : L"began to remove", candidate_path);
    return true;
}

// The match of `name` as a run's directory, or as one renamed aside (then
// `aside` is set).
RunNameMatch classify(const wchar_t* name, bool& aside) {
    size_t length = wcslen(name);
    const size_t suffix_length = sizeof ONEFILE_SWEEP_ASIDE_SUFFIX - 1;
    aside = length > suffix_length &&
            CompareStringOrdinal(name + length - suffix_length, static_cast<int>(suffix_length),
                                 L"" ONEFILE_SWEEP_ASIDE_SUFFIX, static_cast<int>(suffix_length),
                                 TRUE) == CSTR_EQUAL;
    return match_run_name(shape, name, aside ? length - suffix_length : length);
}

DWORD WINAPI sweep_stale_directories(void*) {
    // Low input and output priority where the system has it.
    SetThreadPriority(GetCurrentThread(), THREAD_MODE_BACKGROUND_BEGIN);
    if (!read_token() || !join(candidate_path, L"*", L""))
        return 0;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(
        path_for_file_system(path_for_system, sizeof path_for_system / sizeof(wchar_t),
                             candidate_path),
        FindExInfoBasic, &found, FindExSearchLimitToDirectories, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return 0;
    int candidates = 0, removals = 0;
    do {
        if (stopped())
            break;
        if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) !=
                FILE_ATTRIBUTE_DIRECTORY ||
            CompareStringOrdinal(found.cFileName, -1, own_name, -1, TRUE) == CSTR_EQUAL)
            continue;
        bool aside = false;
        RunNameMatch match = classify(found.cFileName, aside);
        if (!match.matches)
            continue;
        if (remove_if_stale(found.cFileName, match, aside))
            ++removals;
        ++candidates;
    } while (removals < sweep_removals_most && candidates < sweep_candidates_most &&
             FindNextFileW(search, &found));
    FindClose(search);
    return 0;
}

// Reads what the sweep looks for: the shape, and the folder, which must
// hold a target directory of that shape.
bool prepare_sweep() {
    if (!read_run_name_shape(onefile_target_template, shape))
        return false;
    const wchar_t* separator = wcsrchr(target_directory_path, L'\\');
    if (separator == nullptr || separator[1] == L'\0')
        return false;
    own_name = separator + 1;
    folder_length = static_cast<size_t>(own_name - target_directory_path);
    wmemcpy(folder, target_directory_path, folder_length);
    folder[folder_length] = L'\0';
    return match_run_name(shape, own_name, wcslen(own_name)).matches;
}

} // namespace

void start_stale_directory_sweep() {
    AcquireSRWLockExclusive(&sweep_lock);
    if (!sweep_ended && sweep_thread == nullptr && prepare_sweep()) {
        sweep_thread =
            CreateThread(nullptr, 0, sweep_stale_directories, nullptr, CREATE_SUSPENDED, nullptr);
        if (sweep_thread != nullptr) {
            SetThreadPriority(sweep_thread, THREAD_PRIORITY_LOWEST);
            ResumeThread(sweep_thread);
        }
    }
    ReleaseSRWLockExclusive(&sweep_lock);
}

void stop_stale_directory_sweep() {
    stop_requested.store(true);
    AcquireSRWLockExclusive(&sweep_lock);
    sweep_ended = true;
    if (sweep_thread != nullptr) {
        WaitForSingleObject(sweep_thread, INFINITE);
        CloseHandle(sweep_thread);
        sweep_thread = nullptr;
    }
    ReleaseSRWLockExclusive(&sweep_lock);
}
