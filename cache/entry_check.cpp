#include "cache/entry_check.h"

#include "base/bounded_text.h"
#include "cache/cache_names.h"
#include "paths/extended_length_path.h"

#include <windows.h>

#include <atomic>
#include <cwchar>

namespace {

// Entries below this many are checked by the calling thread alone: a thread
// costs more to start than it saves.
constexpr uint64_t entries_per_thread = 256;
// Counts the calling thread, so at most 7 helpers are started.
constexpr DWORD most_threads = 8;
// Entries a thread takes at a time.
constexpr uint64_t batch = 32;
constexpr SIZE_T worker_stack = 256 * 1024;

struct Check {
    const wchar_t* directory;
    const RecordView* record;
    std::atomic<uint64_t> next{0};
    std::atomic<bool> failed{false};
};

bool entry_is_in_place(wchar_t* path, size_t prefix_length, const RecordEntry& entry) {
    wchar_t for_system[cache_path_capacity + extended_length_prefix_room];
    // Cuts off the previous entry's name, since the caller reuses one buffer for all its entries.
    path[prefix_length] = L'\0';
    append_record_entry_name(path, cache_path_capacity, entry);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(
            path_for_file_system(for_system, sizeof for_system / sizeof(wchar_t), path),
            GetFileExInfoStandard, &data))
        return false;
    uint64_t size = uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow;
    return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && size == entry.size;
}

// Takes batches of entries until none is left or one was found missing.
DWORD WINAPI check_entries(void* context) {
    Check& check = *static_cast<Check*>(context);
    wchar_t path[cache_path_capacity];
    copy_text(path, cache_path_capacity, check.directory);
    append_code_unit(path, cache_path_capacity, L'\\');
    size_t prefix_length = wcslen(path);
    const uint64_t count = check.record->count;
    for (;;) {
        uint64_t first = check.next.fetch_add(batch);
        if (first >= count || check.failed.load())
            return 0;
        // Keeps the last batch within count: of 70 entries the third batch is 64 to 69, and the
        // next claim, 96, ends the loop.
        uint64_t end = count - first < batch ? count : first + batch;
        for (uint64_t i = first; i < end; ++i) {
            if (!entry_is_in_place(path, prefix_length, check.record->entries[i])) {
                check.failed.store(true);
                return 0;
            }
        }
    }
}

} // namespace

bool entries_are_in_place(const wchar_t* directory, const RecordView& record) {
    Check check;
    check.directory = directory;
    check.record = &record;
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    // 1000 entries allow 3 helpers, fewer than 256 allow none.
    uint64_t wanted = record.count / entries_per_thread;
    DWORD helpers = system.dwNumberOfProcessors > 1 ? system.dwNumberOfProcessors - 1 : 0;
    if (helpers > most_threads - 1)
        helpers = most_threads - 1;
    if (helpers > wanted)
        helpers = static_cast<DWORD>(wanted);

    HANDLE threads[most_threads];
    DWORD started = 0;
    for (; started < helpers; ++started) {
        threads[started] = CreateThread(nullptr, worker_stack, check_entries, &check,
                                        STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        // Without a helper the calling thread does the rest.
        if (threads[started] == nullptr)
            break;
    }
    check_entries(&check);
    // The helpers must have ended before this function returns, as they work on the Check in its
    // frame, and before the result is read. The wait fails for a count of zero.
    if (started > 0)
        WaitForMultipleObjects(started, threads, TRUE, INFINITE);
    for (DWORD i = 0; i < started; ++i)
        CloseHandle(threads[i]);
    return !check.failed.load();
}
