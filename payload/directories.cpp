#include "payload/directories.h"

#include "base/bounded_text.h"
#include "base/error_reporting.h"
#include "base/run_state.h"
#include "paths/extended_length_path.h"
#include "paths/template_expansion.h"
#include "payload/file_system_calls.h"

#include <windows.h>

#include <winternl.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

constexpr size_t known_directories_capacity = 1024;
constexpr size_t directory_path_capacity = 4096;

// Directories seen to exist, compared exactly (case included). Element 0 is
// the user's profile folder. The copies live as long as the process.
wchar_t* known_directories[known_directories_capacity];
size_t known_directory_count;

// Adds a heap copy of `path`. A copy that cannot be allocated is simply not
// remembered: the directory will be passed to CreateDirectoryW again, where
// ERROR_ALREADY_EXISTS makes that succeed.
void remember_directory(const wchar_t* path) {
    if (known_directory_count == known_directories_capacity)
        return;
    size_t size = (wcslen(path) + 1) * sizeof(wchar_t);
    wchar_t* copy = static_cast<wchar_t*>(malloc(size));
    if (copy == nullptr)
        return;
    memcpy(copy, path, size);
    known_directories[known_directory_count++] = copy;
}

// Seeds the cache with the expansion of "{HOME}", so that a walk up from the
// target directory stops at the profile folder without a call.
void remember_home_directory() {
    wchar_t home[directory_path_capacity];
    if (!expand_path_template(home, L"{HOME}", directory_path_capacity))
        fatal_expand_error(L"{HOME}");
    remember_directory(home);
}

bool is_known_directory(const wchar_t* path) {
    for (size_t i = 0; i < known_directory_count; ++i)
        if (wcscmp(known_directories[i], path) == 0)
            return true;
    return false;
}

// The walk of create_containing_directories over one buffer: `path` holds a
// file path of `length` code units. Each level cuts the text at its own
// separator and puts the separator back before returning, so the levels share
// the caller's copy instead of holding 8 KiB of stack each (a name of 1023
// code units can be some 500 levels deep).
// Set when the target directory was there before this process could make
// it; written and read by the extracting thread alone.
bool target_directory_taken;

bool create_directories_in_place(wchar_t* path, size_t length) {
    // The first code unit is never a separator.
    size_t separator = length;
    while (separator > 1 && path[separator - 1] != L'\\')
        --separator;
    if (separator <= 1)
        return true;
    --separator;

    path[separator] = L'\0';
    bool exists = create_directory_cached(path);
    if (!exists && !target_directory_taken) {
        // The parent is missing: create it (and its own ancestors), then try
        // this level again.
        create_directories_in_place(path, separator);
        exists = create_directory_cached(path);
    }
    path[separator] = L'\\';
    return exists;
}

// The form of a directory path handed to CreateDirectoryW: the extended form
// where the plain one could be refused. The cache and the walk keep the plain
// form. One buffer serves every call (the walk is recursive, the buffer is
// only used for the call itself).
wchar_t directory_path_for_system[directory_path_capacity + extended_length_prefix_room];

BOOL create_directory(const wchar_t* path, SECURITY_ATTRIBUTES* attributes) {
    return file_system_calls.CreateDirectoryW(
        path_for_file_system(directory_path_for_system,
                             sizeof directory_path_for_system / sizeof(wchar_t), path),
        attributes);
}

// One CreateDirectoryW call with `attributes`; a directory that is there
// already counts as made.
bool make_directory(const wchar_t* path, SECURITY_ATTRIBUTES* attributes) {
    return create_directory(path, attributes) || GetLastError() == ERROR_ALREADY_EXISTS;
}

// Set once this process has made the target directory itself; read by the
// failure cleanup, on the thread that reports the failure.
std::atomic<bool> target_directory_made{false};

// The security of the target directory: a protected DACL (nothing inherited
// from the shared temporary folder) with one ACE, full access for the user
// of the process token, inherited by every file and directory below.
// Another user can thus plant nothing in it between its creation and the
// application's load. Built by prepare_directory_creation; when it cannot be
// built, private_attributes stays empty and the directory is not made at
// all, so that the first file's creation fails.
alignas(TOKEN_USER) unsigned char token_user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
alignas(ACL) unsigned char private_acl[sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) +
                                       SECURITY_MAX_SID_SIZE];
SECURITY_DESCRIPTOR private_descriptor;
SECURITY_ATTRIBUTES* private_attributes;
SECURITY_ATTRIBUTES private_attributes_storage;
bool creation_prepared;

void build_private_attributes() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return;
    DWORD user_size = 0;
    BOOL got_user =
        GetTokenInformation(token, TokenUser, token_user, sizeof token_user, &user_size);
    CloseHandle(token);
    if (!got_user)
        return;
    PSID sid = reinterpret_cast<TOKEN_USER*>(token_user)->User.Sid;
    ACL* dacl = reinterpret_cast<ACL*>(private_acl);
    if (!InitializeAcl(dacl, sizeof private_acl, ACL_REVISION) ||
        !AddAccessAllowedAceEx(dacl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                               FILE_ALL_ACCESS, sid) ||
        !InitializeSecurityDescriptor(&private_descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&private_descriptor, TRUE, dacl, FALSE) ||
        !SetSecurityDescriptorControl(&private_descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
        return;
    private_attributes_storage = {sizeof private_attributes_storage, &private_descriptor, FALSE};
    private_attributes = &private_attributes_storage;
}

// Whether the target directory is to be held once made (set before the
// extraction's writer thread starts, which makes it), and the hold: a
// handle on the directory without delete sharing, inheritable, so that the
// directory cannot be renamed or deleted while the run's processes live.
// Made by the writer thread; taken out and closed by whoever ends the hold.
bool hold_requested;
std::atomic<HANDLE> target_directory_hold{nullptr};

// The system's own name of the absolute `path`, its extended form with "\??\"
// in place of "\\?\" (or "\\.\"), in `output`.
// @return false when the path has no such form.
bool make_native_path(wchar_t* output, size_t capacity, const wchar_t* path) {
    make_extended_length_path(output, capacity, path);
    if (output[0] != L'\\' || output[1] != L'\\' || (output[2] != L'?' && output[2] != L'.') ||
        output[3] != L'\\')
        return false;
    output[1] = L'?';
    output[2] = L'?';
    return true;
}

// Creates the target directory with private_attributes and, when a hold is
// requested, opens it in the same call: no other process can see it before
// it is held. Reports a failure as CreateDirectoryW does, through the
// calling thread's last error.
BOOL create_private_directory(const wchar_t* path) {
    if (!hold_requested)
        return create_directory(path, private_attributes);
    wchar_t native[directory_path_capacity + extended_length_prefix_room];
    if (!make_native_path(native, sizeof native / sizeof(wchar_t), path)) {
        SetLastError(ERROR_BAD_PATHNAME);
        return FALSE;
    }
    UNICODE_STRING name;
    name.Buffer = native;
    name.Length = static_cast<USHORT>(wcslen(native) * sizeof(wchar_t));
    name.MaximumLength = static_cast<USHORT>(name.Length + sizeof(wchar_t));
    OBJECT_ATTRIBUTES object;
    InitializeObjectAttributes(&object, &name, OBJ_CASE_INSENSITIVE | OBJ_INHERIT, nullptr,
                               private_attributes->lpSecurityDescriptor);
    IO_STATUS_BLOCK status_block = {};
    HANDLE hold = nullptr;
    NTSTATUS status = NtCreateFile(
        &hold, FILE_LIST_DIRECTORY | SYNCHRONIZE, &object, &status_block, nullptr,
        FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_CREATE,
        FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT, nullptr,
        0);
    if (!NT_SUCCESS(status)) {
        SetLastError(RtlNtStatusToDosError(status));
        return FALSE;
    }
    target_directory_hold.store(hold);
    return TRUE;
}

// Makes the target directory with private_attributes. A target directory
// that is there before this process made it is somebody else's (planted, or
// another run's of the same name), and its access rules are not these: it is
// noted as taken (target_directory_found_taken) and left as it is. Once
// made, it counts as made again.
bool make_private_directory(const wchar_t* path) {
    if (target_directory_made)
        return make_directory(path, nullptr);
    if (private_attributes == nullptr)
        return false;
    if (create_private_directory(path)) {
        target_directory_made.store(true);
        return true;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS)
        target_directory_taken = true;
    return false;
}

} // namespace

void request_target_directory_hold() {
    hold_requested = true;
}

void release_target_directory_hold() {
    HANDLE hold = target_directory_hold.exchange(nullptr);
    if (hold != nullptr)
        CloseHandle(hold);
}

bool target_directory_was_made() {
    return target_directory_made.load();
}

bool target_directory_found_taken() {
    return target_directory_taken;
}

bool create_containing_directories(const wchar_t* path) {
    wchar_t directory[directory_path_capacity];
    copy_text(directory, directory_path_capacity, path);
    return create_directories_in_place(directory, wcslen(directory));
}

void prepare_directory_creation() {
    if (creation_prepared)
        return;
    creation_prepared = true;
    if (known_directory_count == 0)
        remember_home_directory();
    build_private_attributes();
}

bool create_directory_cached(const wchar_t* path) {
    prepare_directory_creation();
    if (is_known_directory(path))
        return true;
    // A bare drive such as "C:" is taken as existing and not remembered.
    if (wcslen(path) == 2 && path[1] == L':')
        return true;

    // The directories below the target directory inherit its access rules;
    // those above it are not the launcher's.
    bool exists = wcscmp(path, target_directory_path) == 0 ? make_private_directory(path)
                                                           : make_directory(path, nullptr);
    if (exists)
        remember_directory(path);
    return exists;
}
