#include "cache/cache_directory.h"

#include "base/bounded_text.h"
#include "base/run_state.h"
#include "cache/cache_names.h"
#include "cache/cache_record.h"
#include "cache/entry_check.h"
#include "cache/nt_security_calls.h"
#include "cache/private_directory.h"
#include "format/cache_layout.h"
#include "paths/extended_length_path.h"

#include <windows.h>

#include <cstdlib>

namespace {

// A record larger than this is no record of a payload the launcher can hold.
constexpr uint64_t record_size_limit = uint64_t{1} << 30;

// Room for the owner and DACL of a directory that the launcher made (one
// entry); a larger descriptor is read into a heap block.
constexpr ULONG descriptor_room = 1024;

// The directory and the record that this run holds.
HANDLE held_directory = INVALID_HANDLE_VALUE;
HANDLE held_record = INVALID_HANDLE_VALUE;

wchar_t path_for_system[cache_path_capacity + extended_length_prefix_room];

void close_held() {
    if (held_record != INVALID_HANDLE_VALUE)
        CloseHandle(held_record);
    if (held_directory != INVALID_HANDLE_VALUE)
        CloseHandle(held_directory);
    held_record = INVALID_HANDLE_VALUE;
    held_directory = INVALID_HANDLE_VALUE;
}

CacheDirectoryState give_up(CacheDirectoryState state) {
    close_held();
    return state;
}

// Opens the directory itself (a link is opened as the link) with the rights
// to read its security and list it, sharing reading and writing but not
// deletion.
CacheDirectoryState open_directory(const wchar_t* path) {
    held_directory = CreateFileW(
        path_for_file_system(path_for_system, sizeof path_for_system / sizeof(wchar_t), path),
        READ_CONTROL | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (held_directory != INVALID_HANDLE_VALUE)
        return CacheDirectoryState::usable;
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    // Another run is renaming it away (it holds it with delete access).
    case ERROR_SHARING_VIOLATION:
        return CacheDirectoryState::absent;
    default:
        // What cannot be opened cannot be checked.
        return CacheDirectoryState::foreign;
    }
}

// Reads the held directory's owner and DACL and checks them.
bool has_private_descriptor() {
    constexpr SECURITY_INFORMATION wanted = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    alignas(SECURITY_DESCRIPTOR_RELATIVE) unsigned char room[descriptor_room];
    void* descriptor = room;
    ULONG length = sizeof room;
    ULONG needed = 0;
    NTSTATUS status = NtQuerySecurityObject(held_directory, wanted, descriptor, length, &needed);
    // A larger descriptor is read into a block of its size, once more if it
    // grew in between.
    for (int attempt = 0; status == status_buffer_too_small && needed > length && attempt < 2;
         ++attempt) {
        if (descriptor != room)
            free(descriptor);
        descriptor = malloc(needed);
        if (descriptor == nullptr)
            return false;
        length = needed;
        status = NtQuerySecurityObject(held_directory, wanted, descriptor, length, &needed);
    }
    bool is_private = NT_SUCCESS(status) && is_private_descriptor(descriptor);
    if (descriptor != room)
        free(descriptor);
    return is_private;
}

// A plain directory, private to this user: read through the open handle, so
// that what is checked is what is used. The name's own attributes must not
// show a link either: a system that opens a link through to its target even
// when asked not to shows the link only there.
bool is_private_directory(const wchar_t* path) {
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(held_directory, &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return false;
    DWORD attributes = GetFileAttributesW(
        path_for_file_system(path_for_system, sizeof path_for_system / sizeof(wchar_t), path));
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return false;
    return has_private_descriptor();
}

// Opens the record for reading, sharing only reading, and reads it whole into
// a heap block (released by the caller with free).
// @return nullptr when there is none or it cannot be read.
unsigned char* read_record(const wchar_t* directory, size_t* size) {
    wchar_t path[cache_path_capacity];
    copy_text(path, cache_path_capacity, directory);
    append_code_unit(path, cache_path_capacity, L'\\');
    append_text(path, cache_path_capacity, L"" ONEFILE_CACHE_RECORD_NAME);
    held_record = CreateFileW(
        path_for_file_system(path_for_system, sizeof path_for_system / sizeof(wchar_t), path),
        GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    LARGE_INTEGER length;
    if (held_record == INVALID_HANDLE_VALUE || !GetFileSizeEx(held_record, &length) ||
        length.QuadPart <= 0 || static_cast<uint64_t>(length.QuadPart) > record_size_limit)
        return nullptr;
    *size = static_cast<size_t>(length.QuadPart);
    auto* bytes = static_cast<unsigned char*>(malloc(*size));
    if (bytes == nullptr)
        return nullptr;
    for (size_t done = 0; done < *size;) {
        DWORD read = 0;
        DWORD piece = static_cast<DWORD>(*size - done < (1u << 30) ? *size - done : (1u << 30));
        if (!ReadFile(held_record, bytes + done, piece, &read, nullptr) || read == 0) {
            free(bytes);
            return nullptr;
        }
        done += read;
    }
    return bytes;
}

} // namespace

CacheDirectoryState open_cache_directory(const wchar_t* path, bool check_entries) {
    close_held();
    CacheDirectoryState opened = open_directory(path);
    if (opened != CacheDirectoryState::usable)
        return give_up(opened);
    if (!is_private_directory(path))
        return give_up(CacheDirectoryState::foreign);

    size_t size = 0;
    unsigned char* bytes = read_record(path, &size);
    RecordView record{nullptr, 0};
    bool parsed = bytes != nullptr && parse_cache_record(bytes, size, &record);
    bool complete = parsed && (!check_entries || entries_are_in_place(path, record));
    if (complete) {
        copy_text(application_module_path, application_module_path_capacity, path);
        append_code_unit(application_module_path, application_module_path_capacity, L'\\');
        append_record_entry_name(application_module_path, application_module_path_capacity,
                                 record.entries[0]);
    }
    release_cache_record(&record);
    free(bytes);
    return complete ? CacheDirectoryState::usable : give_up(CacheDirectoryState::damaged);
}
