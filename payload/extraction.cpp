#include "payload/extraction.h"

#include "launcher/bounded_text.h"
#include "launcher/error_reporting.h"
#include "launcher/run_state.h"
#include "paths/extended_length_path.h"
#include "payload/directories.h"
#include "payload/file_system_calls.h"
#include "payload/format/little_endian.h"
#include "payload/payload_stream.h"

#include <windows.h>

#include <algorithm>

void (*application_entry_hook)() = nullptr;
void (*entry_written_hook)(uint64_t size) = nullptr;

namespace {

// The form of entry_path handed to CreateFileW: the extended form where the
// plain one could be refused. Messages still name entry_path.
wchar_t entry_path_for_system[entry_path_capacity + extended_length_prefix_room];

// Reads the next name into entry_name, one little-endian code unit at a time,
// up to and including its zero code unit. A name that would not leave room
// for its terminator is an abnormal stop, like every other text that does not
// fit its buffer.
void read_entry_name() {
    for (size_t i = 0;; ++i) {
        unsigned char bytes[2];
        read_payload_bytes(bytes, sizeof bytes);
        wchar_t unit = static_cast<wchar_t>(load_le16(bytes));
        if (unit != L'\0' && i == entry_name_capacity - 1)
            abnormal_stop();
        entry_name[i] = unit;
        if (unit == L'\0')
            return;
    }
}

uint64_t read_entry_size() {
    unsigned char bytes[8];
    read_payload_bytes(bytes, sizeof bytes);
    return load_le64(bytes);
}

// Copies `size` content bytes from the payload to `file` through write_buffer.
void write_entry_content(HANDLE file, uint64_t size) {
    for (uint64_t remaining = size; remaining > 0;) {
        DWORD piece = static_cast<DWORD>(std::min<uint64_t>(remaining, write_buffer_size));
        read_payload_bytes(write_buffer, piece);
        DWORD written = 0;
        if (!file_system_calls.WriteFile(file, write_buffer, piece, &written, nullptr))
            fatal_unpack_error();
        remaining -= piece;
    }
}

} // namespace

void extract_payload_entries() {
    cleanup_armed = true;
    for (;;) {
        read_entry_name();
        if (entry_name[0] == L'\0') {
            close_payload_stream();
            return;
        }

        copy_text(entry_path, entry_path_capacity, target_directory_path);
        append_code_unit(entry_path, entry_path_capacity, L'\\');
        append_text(entry_path, entry_path_capacity, entry_name);

        if (application_module_path[0] == L'\0') {
            copy_text(application_module_path, application_module_path_capacity, entry_path);
            if (is_child_instance) {
                if (application_entry_hook != nullptr)
                    application_entry_hook();
                abnormal_stop();
            }
        }

        uint64_t size = read_entry_size();
        // A directory that could not be made shows up as the file's failure.
        create_containing_directories(entry_path);
        HANDLE file = file_system_calls.CreateFileW(
            path_for_file_system(entry_path_for_system,
                                 sizeof entry_path_for_system / sizeof(wchar_t), entry_path),
            GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            fatal_open_error();
        write_entry_content(file, size);
        file_system_calls.CloseHandle(file);
        if (entry_written_hook != nullptr)
            entry_written_hook(size);
    }
}
