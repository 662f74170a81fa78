#include "cache/cache_record.h"

#include "base/bounded_text.h"
#include "base/build_settings.h"
#include "base/error_reporting.h"
#include "base/run_state.h"
#include "format/cache_layout.h"
#include "format/entry_names.h"
#include "format/little_endian.h"
#include "format/payload_format.h"
#include "paths/extended_length_path.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

// The record being built: heap bytes that grow as entries are added.
unsigned char* record_bytes;
size_t record_size;
// Never less than record_size; append_bytes relies on this when it subtracts the two.
size_t record_capacity;
uint64_t record_entries;
// Where the entry count stands in the record.
size_t count_field;

// Whether the memory for the record ran out: set by the first append that
// cannot grow it; the record is then left as it was.
bool record_out_of_memory;

void append_bytes(const void* bytes, size_t count) {
    if (record_out_of_memory)
        return;
    if (record_capacity - record_size < count) {
        size_t capacity = record_capacity == 0 ? 65536 : record_capacity;
        while (capacity - record_size < count)
            capacity *= 2;
        auto* grown = static_cast<unsigned char*>(realloc(record_bytes, capacity));
        if (grown == nullptr) {
            record_out_of_memory = true;
            return;
        }
        record_bytes = grown;
        record_capacity = capacity;
    }
    memcpy(record_bytes + record_size, bytes, count);
    record_size += count;
}

// The width is at most 8, the size of the local buffer.
void append_integer(uint64_t value, size_t width) {
    unsigned char bytes[8];
    store_le(bytes, value, width);
    append_bytes(bytes, width);
}

void append_units(const wchar_t* text, size_t count) {
    for (size_t i = 0; i < count; ++i)
        append_integer(static_cast<uint16_t>(text[i]), 2);
}

// Reads from a record being parsed; every read checks the bytes left.
struct Reader {
    const unsigned char* at;
    size_t left;

    // Moves on only when all the bytes are there; a failed take leaves the reader where it was.
    bool take(size_t count, const unsigned char** bytes) {
        if (left < count)
            return false;
        *bytes = at;
        at += count;
        left -= count;
        return true;
    }
    bool integer(size_t width, uint64_t* value) {
        const unsigned char* bytes = nullptr;
        if (!take(width, &bytes))
            return false;
        *value = load_le(bytes, width);
        return true;
    }
};

// Whether the `units` code units at `bytes` form a name that the payload
// format allows: the record names what the launcher loads and checks, so a
// name leading out of the directory is no entry of it.
// Closes the record's file, so that the cleanup can remove it, then reports
// the failed call with the code that it left.
[[noreturn]] void fail_record_write(HANDLE file) {
    DWORD code = GetLastError();
    CloseHandle(file);
    SetLastError(code);
    fatal_unpack_error();
}

// Whether the `units` code units at `bytes` form a name that the payload
// format allows: the record names what the launcher loads and checks, so a
// name leading out of the directory is no entry of it.
bool is_entry_name(const unsigned char* bytes, size_t units) {
    // The caller must have checked units against entry_name_max_units, or the copy would overrun
    // this array. The units are loaded from bytes because a name may start at an odd address in
    // the record.
    char16_t name[entry_name_max_units];
    for (size_t i = 0; i < units; ++i)
        name[i] = static_cast<char16_t>(load_le16(bytes + 2 * i));
    return check_entry_name(std::u16string_view(name, units)) == EntryNameFault::none;
}

} // namespace

void begin_cache_record() {
    record_out_of_memory = false;
    record_size = 0;
    record_entries = 0;
    append_bytes(cache_record_signature, cache_record_signature_size);
    append_bytes(&cache_record_layout, 1);
    size_t identity_units = wcslen(onefile_payload_id);
    append_integer(identity_units, 4);
    append_units(onefile_payload_id, identity_units);
    count_field = record_size;
    append_integer(0, 8);
    if (record_out_of_memory)
        fatal_memory_error();
}

bool add_cache_record_entry(uint64_t size) {
    size_t units = wcslen(entry_name);
    append_integer(units, 2);
    append_units(entry_name, units);
    append_integer(size, 8);
    ++record_entries;
    return !record_out_of_memory;
}

uint64_t cache_record_entry_count() {
    return record_entries;
}

void write_cache_record(const wchar_t* directory) {
    store_le(record_bytes + count_field, record_entries, 8);
    wchar_t record_path[entry_path_capacity];
    copy_text(record_path, entry_path_capacity, directory);
    append_code_unit(record_path, entry_path_capacity, L'\\');
    append_text(record_path, entry_path_capacity, L"" ONEFILE_CACHE_RECORD_NAME);
    wchar_t path[entry_path_capacity + extended_length_prefix_room];
    HANDLE file =
        CreateFileW(path_for_file_system(path, sizeof path / sizeof path[0], record_path),
                    GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        fatal_open_error(record_path);
    for (size_t done = 0; done < record_size;) {
        DWORD piece =
            static_cast<DWORD>(record_size - done < (1u << 20) ? record_size - done : (1u << 20));
        DWORD written = 0;
        if (!WriteFile(file, record_bytes + done, piece, &written, nullptr) || written == 0)
            fail_record_write(file);
        done += written;
    }
    if (!FlushFileBuffers(file))
        fail_record_write(file);
    CloseHandle(file);
    // The application runs in this process: nothing of the record stays.
    free(record_bytes);
    record_bytes = nullptr;
    record_size = record_capacity = 0;
}

bool parse_cache_record(const unsigned char* bytes, size_t size, RecordView* view) {
    *view = RecordView{nullptr, 0};
    Reader reader{bytes, size};
    const unsigned char* signature = nullptr;
    uint64_t identity_units = 0, count = 0;
    const unsigned char* identity = nullptr;
    // The order matters: each field is read only after the ones before it passed, and the
    // identity's length is known to be this build's before it is doubled.
    if (!reader.take(cache_record_signature_size + 1, &signature) ||
        memcmp(signature, cache_record_signature, cache_record_signature_size) != 0 ||
        signature[cache_record_signature_size] != cache_record_layout ||
        !reader.integer(4, &identity_units) || identity_units != wcslen(onefile_payload_id) ||
        !reader.take(2 * identity_units, &identity))
        return false;
    for (uint64_t i = 0; i < identity_units; ++i) {
        if (load_le16(identity + 2 * i) != static_cast<uint16_t>(onefile_payload_id[i]))
            return false;
    }
    // Every entry takes at least 12 bytes: a bound on the count before the
    // index is allocated.
    if (!reader.integer(8, &count) || count == 0 || count > reader.left / 12)
        return false;
    // The 12 bytes are the name length, one code unit and the size (2 + 2 + 8), so 120 bytes left
    // allow at most 10 entries.
    auto* entries =
        static_cast<RecordEntry*>(malloc(static_cast<size_t>(count) * sizeof(RecordEntry)));
    if (entries == nullptr)
        return false;
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t units = 0, entry_size = 0;
        const unsigned char* name = nullptr;
        // An empty name is refused, which the bound of 12 bytes counts on, and the length is
        // checked before is_entry_name copies the name.
        if (!reader.integer(2, &units) || units == 0 || units > entry_name_max_units ||
            !reader.take(2 * units, &name) || !reader.integer(8, &entry_size) ||
            !is_entry_name(name, static_cast<size_t>(units))) {
            free(entries);
            return false;
        }
        entries[i] = RecordEntry{name, static_cast<size_t>(units), entry_size};
    }
    if (reader.left != 0) {
        free(entries);
        return false;
    }
    *view = RecordView{entries, count};
    return true;
}

// Frees the index, not the record's bytes. An empty view may be released too, so callers need not
// ask whether parsing succeeded.
void release_cache_record(RecordView* view) {
    free(view->entries);
    *view = RecordView{nullptr, 0};
}

void append_record_entry_name(wchar_t* path, size_t capacity, const RecordEntry& entry) {
    size_t length = wcslen(path);
    // Equality is refused as well, to keep a unit for the terminator: with capacity 10 and 4 units
    // in use, 5 more fit and 6 do not.
    if (capacity - length <= entry.name_units)
        abnormal_stop();
    for (size_t i = 0; i < entry.name_units; ++i)
        path[length + i] = static_cast<wchar_t>(load_le16(entry.name + 2 * i));
    path[length + entry.name_units] = L'\0';
}
