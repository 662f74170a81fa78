#include "cache/entry_check.h"

#include "cache/cache_names.h"
#include "launcher/bounded_text.h"
#include "launcher/error_reporting.h"
#include "paths/extended_length_path.h"
#include "payload/format/little_endian.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwchar>

// Every directory that the record names is listed once: a listing returns
// each name in it with its size and attributes, a few names per call, where
// asking for each entry's attributes costs a call (and a path lookup) per
// entry. The record's entries are sorted by directory and name, so that each
// directory's entries lie side by side and a listed name is found among them
// by binary search. Names are compared as the bytes of their code units: the
// record holds them little-endian, which is the order of the system's own
// wide characters in memory, so a listed name compares as it stands.

namespace {

// Entries below this many are checked by the calling thread alone: a thread
// costs more to start than it saves.
constexpr uint64_t entries_per_thread = 256;
constexpr DWORD most_threads = 8;
constexpr SIZE_T worker_stack = 256 * 1024;
// Room for a listing's piece: some hundreds of names per call.
constexpr DWORD listing_capacity = 64 * 1024;

// One entry of the record, split at its last backslash.
struct Slot {
    const unsigned char* directory; // the directory's units ("" at the top)
    size_t directory_bytes;
    const unsigned char* name; // the last component's units
    size_t name_bytes;
    uint64_t size;
};

// A run of slots in one directory: slots[first, end).
struct Group {
    size_t first;
    size_t end;
};

struct Check {
    const wchar_t* directory;
    const Slot* slots;
    const Group* groups;
    size_t group_count;
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
};

int compare_bytes(const unsigned char* left, size_t left_bytes, const unsigned char* right,
                  size_t right_bytes) {
    int order = memcmp(left, right, left_bytes < right_bytes ? left_bytes : right_bytes);
    if (order != 0)
        return order;
    return left_bytes < right_bytes ? -1 : left_bytes > right_bytes ? 1 : 0;
}

int compare_slots(const void* left_pointer, const void* right_pointer) {
    const auto& left = *static_cast<const Slot*>(left_pointer);
    const auto& right = *static_cast<const Slot*>(right_pointer);
    int order =
        compare_bytes(left.directory, left.directory_bytes, right.directory, right.directory_bytes);
    return order != 0 ? order
                      : compare_bytes(left.name, left.name_bytes, right.name, right.name_bytes);
}

Slot split_entry(const RecordEntry& entry) {
    size_t last = entry.name_units;
    while (last > 0 && load_le16(entry.name + 2 * (last - 1)) != L'\\')
        --last;
    // `last` units lie before the name, the backslash included.
    Slot slot;
    slot.directory = entry.name;
    slot.directory_bytes = last > 0 ? 2 * (last - 1) : 0;
    slot.name = entry.name + 2 * last;
    slot.name_bytes = 2 * (entry.name_units - last);
    slot.size = entry.size;
    return slot;
}

// The slot of `group` named `name`, or nullptr.
const Slot* find_slot(const Check& check, const Group& group, const void* name, size_t bytes) {
    size_t low = group.first;
    size_t high = group.end;
    while (low < high) {
        size_t middle = low + (high - low) / 2;
        const Slot& slot = check.slots[middle];
        int order = compare_bytes(static_cast<const unsigned char*>(name), bytes, slot.name,
                                  slot.name_bytes);
        if (order == 0)
            return &slot;
        if (order < 0)
            high = middle;
        else
            low = middle + 1;
    }
    return nullptr;
}

// Whether the directory of `group` holds each of its entries as a file of
// the recorded size.
bool group_is_in_place(const Check& check, const Group& group) {
    wchar_t path[cache_path_capacity];
    copy_text(path, cache_path_capacity, check.directory);
    const Slot& any = check.slots[group.first];
    size_t length = wcslen(path);
    size_t units = any.directory_bytes / 2;
    if (units > 0) {
        if (cache_path_capacity - length <= units + 1)
            return false;
        path[length++] = L'\\';
        for (size_t i = 0; i < units; ++i)
            path[length++] = static_cast<wchar_t>(load_le16(any.directory + 2 * i));
        path[length] = L'\0';
    }
    wchar_t for_system[cache_path_capacity + extended_length_prefix_room];
    HANDLE listing = CreateFileW(
        path_for_file_system(for_system, sizeof for_system / sizeof(wchar_t), path),
        FILE_LIST_DIRECTORY | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (listing == INVALID_HANDLE_VALUE)
        return false;

    alignas(LONGLONG) unsigned char buffer[listing_capacity];
    size_t found = 0;
    bool in_place = true;
    FILE_INFO_BY_HANDLE_CLASS piece = FileIdBothDirectoryRestartInfo;
    while (in_place && GetFileInformationByHandleEx(listing, piece, buffer, sizeof buffer)) {
        piece = FileIdBothDirectoryInfo;
        for (size_t at = 0;;) {
            const auto& item = *reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + at);
            const Slot* slot = find_slot(check, group, item.FileName, item.FileNameLength);
            if (slot != nullptr) {
                if ((item.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
                    static_cast<uint64_t>(item.EndOfFile.QuadPart) != slot->size) {
                    in_place = false;
                    break;
                }
                ++found;
            }
            if (item.NextEntryOffset == 0)
                break;
            at += item.NextEntryOffset;
        }
    }
    // The listing ends with "no more files"; any other failure leaves it
    // unfinished, and what it did not show is missing.
    if (in_place && GetLastError() != ERROR_NO_MORE_FILES)
        in_place = false;
    CloseHandle(listing);
    // Names within a group are distinct (see entries_are_in_place), and a
    // directory lists each of its names once.
    return in_place && found == group.end - group.first;
}

// Takes directories until none is left or one was found incomplete.
DWORD WINAPI check_groups(void* context) {
    Check& check = *static_cast<Check*>(context);
    for (;;) {
        size_t index = check.next.fetch_add(1);
        if (index >= check.group_count || check.failed.load())
            return 0;
        if (!group_is_in_place(check, check.groups[index])) {
            check.failed.store(true);
            return 0;
        }
    }
}

// Helper threads for `entries` entries in `groups` directories.
DWORD helper_count(uint64_t entries, size_t groups) {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    uint64_t wanted = entries / entries_per_thread;
    if (wanted > groups - 1)
        wanted = groups - 1;
    DWORD helpers = system.dwNumberOfProcessors > 1 ? system.dwNumberOfProcessors - 1 : 0;
    if (helpers > most_threads - 1)
        helpers = most_threads - 1;
    return helpers > wanted ? static_cast<DWORD>(wanted) : helpers;
}

} // namespace

bool entries_are_in_place(const wchar_t* directory, const RecordView& record) {
    if (record.count == 0)
        return true;
    auto* slots = static_cast<Slot*>(malloc(record.count * sizeof(Slot)));
    auto* groups = static_cast<Group*>(malloc(record.count * sizeof(Group)));
    if (slots == nullptr || groups == nullptr)
        fatal_memory_error();
    for (uint64_t i = 0; i < record.count; ++i)
        slots[i] = split_entry(record.entries[i]);
    qsort(slots, record.count, sizeof(Slot), compare_slots);

    // A name recorded twice is no record that a cold start writes.
    bool distinct = true;
    size_t group_count = 0;
    for (size_t i = 0; i < record.count; ++i) {
        if (i > 0 && compare_slots(&slots[i - 1], &slots[i]) == 0)
            distinct = false;
        if (i == 0 || compare_bytes(slots[i - 1].directory, slots[i - 1].directory_bytes,
                                    slots[i].directory, slots[i].directory_bytes) != 0)
            groups[group_count++] = Group{i, i};
        groups[group_count - 1].end = i + 1;
    }

    Check check;
    check.directory = directory;
    check.slots = slots;
    check.groups = groups;
    check.group_count = distinct ? group_count : 0;
    check.failed.store(!distinct);

    DWORD helpers = distinct ? helper_count(record.count, group_count) : 0;
    HANDLE threads[most_threads];
    DWORD started = 0;
    for (; started < helpers; ++started) {
        threads[started] = CreateThread(nullptr, worker_stack, check_groups, &check,
                                        STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        // Without a helper the calling thread does the rest.
        if (threads[started] == nullptr)
            break;
    }
    check_groups(&check);
    if (started > 0)
        WaitForMultipleObjects(started, threads, TRUE, INFINITE);
    for (DWORD i = 0; i < started; ++i)
        CloseHandle(threads[i]);
    free(groups);
    free(slots);
    return !check.failed.load();
}
