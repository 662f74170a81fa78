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
#include <atomic>

void (*application_entry_hook)() = nullptr;
void (*entry_written_hook)(uint64_t size) = nullptr;

namespace {

// The form of entry_path handed to CreateFileW: the extended form where the
// plain one could be refused. Messages still name entry_path.
wchar_t entry_path_for_system[entry_path_capacity + extended_length_prefix_room];

// Every file system call of the extraction (the directories and the file of
// an entry, each write, the close) runs under write_lock, owned by the
// extracting thread for the call. stop_extraction_writes, on the thread of a
// cleanup, takes the lock for good and sets writes_stopped: from then on no
// call starts, and the extracting thread, should it come to write again,
// waits for the end of the process. The entry file is touched only under the
// lock. write_lock_owner tells the lock's owner, so that a stop on the
// owning thread itself (a failure reported during a call) does not wait for
// it.
SRWLOCK write_lock = SRWLOCK_INIT;
std::atomic<DWORD> write_lock_owner{0};
bool writes_stopped;
// Serialises the stops, so that a second one finds the first one done.
SRWLOCK stop_lock = SRWLOCK_INIT;
// The file of the entry being written; INVALID_HANDLE_VALUE between entries.
HANDLE entry_file = INVALID_HANDLE_VALUE;

void begin_write() {
    AcquireSRWLockExclusive(&write_lock);
    if (writes_stopped) {
        // Not reached: a stop keeps the lock.
        ReleaseSRWLockExclusive(&write_lock);
        for (;;)
            Sleep(INFINITE);
    }
    write_lock_owner.store(GetCurrentThreadId());
}

void end_write() {
    write_lock_owner.store(0);
    ReleaseSRWLockExclusive(&write_lock);
}

// Ends the write in progress, then reports `report`'s failure with the
// system error code that the failed call left.
[[noreturn]] void fail_write(void (*report)()) {
    DWORD code = GetLastError();
    end_write();
    SetLastError(code);
    report();
    abnormal_stop();
}

// Writes `count` bytes at `bytes` to `file`. A write may take fewer bytes
// than asked (a volume that is filling up): the rest goes in further calls,
// the one that can take nothing more failing with the system's reason; a
// call that takes nothing and reports no failure counts as a full disk.
void write_whole(HANDLE file, const unsigned char* bytes, DWORD count) {
    for (DWORD done = 0; done < count;) {
        DWORD written = 0;
        begin_write();
        if (!file_system_calls.WriteFile(file, bytes + done, count - done, &written, nullptr))
            fail_write(fatal_unpack_error);
        if (written == 0) {
            SetLastError(ERROR_DISK_FULL);
            fail_write(fatal_unpack_error);
        }
        end_write();
        done += written;
    }
}

// Copies `size` content bytes from the payload to `file` through write_buffer.
void write_entry_content(HANDLE file, uint64_t size) {
    for (uint64_t remaining = size; remaining > 0;) {
        DWORD piece = static_cast<DWORD>(std::min<uint64_t>(remaining, write_buffer_size));
        read_payload_bytes(write_buffer, piece);
        write_whole(file, write_buffer, piece);
        remaining -= piece;
    }
}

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

} // namespace

void stop_extraction_writes() {
    AcquireSRWLockExclusive(&stop_lock);
    if (!writes_stopped) {
        if (write_lock_owner.load() != GetCurrentThreadId())
            AcquireSRWLockExclusive(&write_lock);
        writes_stopped = true;
        if (entry_file != INVALID_HANDLE_VALUE)
            file_system_calls.CloseHandle(entry_file);
        entry_file = INVALID_HANDLE_VALUE;
    }
    ReleaseSRWLockExclusive(&stop_lock);
}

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
        begin_write();
        // A directory that could not be made shows up as the file's failure.
        create_containing_directories(entry_path);
        HANDLE file = file_system_calls.CreateFileW(
            path_for_file_system(entry_path_for_system,
                                 sizeof entry_path_for_system / sizeof(wchar_t), entry_path),
            GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            fail_write(fatal_open_error);
        entry_file = file;
        end_write();
        write_entry_content(file, size);
        begin_write();
        entry_file = INVALID_HANDLE_VALUE;
        file_system_calls.CloseHandle(file);
        end_write();
        if (entry_written_hook != nullptr)
            entry_written_hook(size);
    }
}
