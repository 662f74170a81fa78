#include "payload/extraction.h"

#include "base/bounded_text.h"
#include "base/error_reporting.h"
#include "base/run_state.h"
#include "base/stop_calls.h"
#include "base/trace.h"
#include "format/little_endian.h"
#include "paths/extended_length_path.h"
#include "payload/directories.h"
#include "payload/entry_queue.h"
#include "payload/file_system_calls.h"
#include "payload/payload_stream.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

void (*application_entry_hook)() = nullptr;
bool (*entry_written_hook)(uint64_t size) = nullptr;
void (*decoding_wait_hook)(bool writer_busy) = nullptr;

namespace {

// The extraction runs on two threads: the decoding (main) thread reads the
// entry stream and hands each entry's path, size and content position to the
// writer thread through the entry queue (payload/entry_queue.h); the writer
// creates the directories and files and writes them, in payload order, their
// content straight from the payload stream's ring, which the decoder
// overwrites only behind the writer (the stream's hooks). The writer is
// started at the first entry and joined at the end marker, both in
// extract_payload_entries. A child instance reads the first name only and
// starts no writer.
//
// Owners: entry_name, decoded_path and the payload stream belong to the
// decoding thread; entry_path, entry_path_for_system, the known directories
// (payload/directories.cpp) and entry_file to the writer. A failure is
// reported on the thread that meets it, outside the write lock, through the
// owner of the run's ending (base/run_ending.h). Every byte the writer takes
// was decoded before the decoder's own failure could come, so a writer's
// failure is always the earlier one: while the writer runs, the decoder's
// stops (the payload stream's, and the entry loop's own) first wait for the
// writer to end (writer_thread), which reports its own failure, if any, and
// ends the process.

// The path of the entry being decoded: the target directory and entry_name.
wchar_t decoded_path[entry_path_capacity];

// The form of entry_path handed to CreateFileW: the extended form where the
// plain one could be refused. Messages still name entry_path.
wchar_t entry_path_for_system[entry_path_capacity + extended_length_prefix_room];

// The writer thread: written and read by the decoding thread alone, before
// the writer starts and after it ends.
HANDLE writer_thread;
// The content bytes that the writer has written so far, for a progress
// display on another thread.
std::atomic<uint64_t> written_bytes{0};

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

// Ends the write in progress, then reports the failure of the call with the
// system error code that it left: the write lock is given up first, so that
// a cleanup that an interrupt runs meanwhile can stop the writing.
[[noreturn]] void fail_write() {
    DWORD code = GetLastError();
    end_write();
    SetLastError(code);
    fatal_unpack_error();
}

// Ends the write in progress, then reports that the entry's file cannot be
// opened.
[[noreturn]] void fail_open() {
    end_write();
    fatal_open_error(entry_path);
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
            fail_write();
        if (written == 0) {
            SetLastError(ERROR_DISK_FULL);
            fail_write();
        }
        end_write();
        done += written;
    }
}

// The writer thread: creates and writes the queued entries in order until
// the queue ends. A failure is reported here; a stop waits in begin_write.
DWORD WINAPI write_queued_entries(void*) {
    // Outside the write lock: it may load DLLs, under the loader's lock.
    prepare_directory_creation();
    for (;;) {
        QueuedEntry entry;
        if (!take_entry(&entry, entry_path))
            return 0;
        entry_path[entry.path_units] = L'\0';

        begin_write();
        // A directory that could not be made shows up as the file's failure;
        // a target directory that somebody else made is not written into.
        create_containing_directories(entry_path);
        if (target_directory_found_taken())
            fail_open();
        HANDLE file = file_system_calls.CreateFileW(
            path_for_file_system(entry_path_for_system,
                                 sizeof entry_path_for_system / sizeof(wchar_t), entry_path),
            GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            fail_open();
        entry_file = file;
        end_write();

        // Straight from the payload stream's ring, at most write_buffer_size a
        // call, as the extraction has always written.
        uint64_t end = entry.content_position + entry.size;
        for (uint64_t at = entry.content_position; at < end;) {
            PayloadRingView view = wait_for_decoded_bytes(at);
            // The decoder closes the queue inside an entry only when it stops.
            if (view.decoded <= at)
                ExitThread(0);
            uint64_t available = 0;
            const unsigned char* bytes = payload_ring_bytes_at(view, at, &available);
            DWORD piece = static_cast<DWORD>(
                std::min<uint64_t>(std::min(end - at, available), write_buffer_size));
            write_whole(file, bytes, piece);
            at += piece;
            note_written_bytes(at);
            written_bytes.fetch_add(piece, std::memory_order_relaxed);
        }

        begin_write();
        entry_file = INVALID_HANDLE_VALUE;
        file_system_calls.CloseHandle(file);
        end_write();
    }
}

// Decoded bytes not yet written from which the writer counts as busy: some
// milliseconds of writing.
constexpr uint64_t writer_busy_backlog = 4 << 20;

// On the decoding thread, waits until the writer has ended: it has written
// what was queued (the queue is closed first), or it is reporting its own
// failure, which ends the process.
void wait_for_writer() {
    if (writer_thread == nullptr)
        return;
    close_entry_queue();
    if (decoding_wait_hook == nullptr) {
        WaitForSingleObject(writer_thread, INFINITE);
        return;
    }
    do
        decoding_wait_hook(entry_queue_writer_backlog() >= writer_busy_backlog);
    while (WaitForSingleObject(writer_thread, decoder_hook_interval_ms) == WAIT_TIMEOUT);
}

void header_error_after_writer() {
    wait_for_writer();
    stop_calls.header_error();
}

void decode_error_after_writer() {
    wait_for_writer();
    stop_calls.decode_error();
}

void memory_error_after_writer() {
    wait_for_writer();
    stop_calls.memory_error();
}

void abnormal_stop_after_writer() {
    wait_for_writer();
    stop_calls.abnormal_stop();
}

// The decoding thread's stops while the writer runs: the payload stream's
// (payload_stream.stops) and the entry loop's own.
const StopCalls stops_after_writer = {header_error_after_writer, decode_error_after_writer,
                                      memory_error_after_writer, abnormal_stop_after_writer};

[[noreturn]] void stop_decoding_abnormally() {
    payload_stream.stops->abnormal_stop();
    std::abort();
}

[[noreturn]] void stop_decoding_with_memory_error() {
    payload_stream.stops->memory_error();
    std::abort();
}

// The decoded bytes after which a decoder that has not waited calls its
// hook all the same.
constexpr uint64_t decoding_hook_stretch = 8 << 20;
uint64_t decoded_at_last_hook;

void publish_decoded_bytes() {
    PayloadRingView view = payload_ring_view();
    note_decoded_bytes(view);
    if (decoding_wait_hook != nullptr &&
        view.decoded - decoded_at_last_hook >= decoding_hook_stretch) {
        decoded_at_last_hook = view.decoded;
        decoding_wait_hook(entry_queue_writer_backlog() >= writer_busy_backlog);
    }
}

void start_writer() {
    open_entry_queue(decoding_wait_hook);
    decoded_at_last_hook = 0;
    writer_thread = CreateThread(nullptr, 0, write_queued_entries, nullptr, 0, nullptr);
    if (writer_thread == nullptr)
        fatal_memory_error();
    payload_stream.stops = &stops_after_writer;
    payload_stream.before_overwrite = wait_for_writer_past;
    payload_stream.after_decode = publish_decoded_bytes;
}

// Ends the writer after the last entry: what it reports of its own ends the
// process there.
void finish_writer() {
    wait_for_writer();
    payload_stream.stops = &stop_calls;
    payload_stream.before_overwrite = nullptr;
    payload_stream.after_decode = nullptr;
    CloseHandle(writer_thread);
    writer_thread = nullptr;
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
            stop_decoding_abnormally();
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

namespace {

// The extraction's figures for the trace.
void trace_extraction(uint64_t entries, uint64_t bytes, uint64_t started_ms) {
    LARGE_INTEGER frequency = {};
    QueryPerformanceFrequency(&frequency);
    uint64_t idle_ms = frequency.QuadPart > 0
                           ? static_cast<uint64_t>(entry_queue_writer_idle_ticks()) * 1000 /
                                 static_cast<uint64_t>(frequency.QuadPart)
                           : 0;
    TRACE(L"extraction: %I64u entries, %I64u bytes in %I64u ms, the writer idle %I64u ms",
          static_cast<unsigned long long>(entries), static_cast<unsigned long long>(bytes),
          static_cast<unsigned long long>(trace_clock_ms() - started_ms),
          static_cast<unsigned long long>(idle_ms));
}

} // namespace

void extract_payload_entries() {
    cleanup_armed = true;
    uint64_t started_ms = trace_enabled ? trace_clock_ms() : 0;
    if (!is_child_instance)
        TRACE(L"extraction: into %ls", target_directory_path);
    uint64_t entries = 0;
    uint64_t bytes = 0;
    for (;;) {
        read_entry_name();
        if (entry_name[0] == L'\0') {
            if (writer_thread != nullptr)
                finish_writer();
            close_payload_stream();
            if (trace_enabled)
                trace_extraction(entries, bytes, started_ms);
            return;
        }

        // A path that would not fit stops as the bounded texts do, after the
        // writer.
        if (wcslen(target_directory_path) + 1 + wcslen(entry_name) >= entry_path_capacity)
            stop_decoding_abnormally();
        copy_text(decoded_path, entry_path_capacity, target_directory_path);
        append_code_unit(decoded_path, entry_path_capacity, L'\\');
        append_text(decoded_path, entry_path_capacity, entry_name);

        if (application_module_path[0] == L'\0') {
            copy_text(application_module_path, application_module_path_capacity, decoded_path);
            if (is_child_instance) {
                if (application_entry_hook != nullptr)
                    application_entry_hook();
                abnormal_stop();
            }
            start_writer();
        }

        QueuedEntry entry = {static_cast<uint32_t>(wcslen(decoded_path)), read_entry_size(), 0};
        entry.content_position = payload_stream.read;
        put_entry(entry, decoded_path);
        skip_payload_bytes(entry.size);
        ++entries;
        bytes += entry.size;
        if (entry_written_hook != nullptr && !entry_written_hook(entry.size))
            stop_decoding_with_memory_error();
    }
}

uint64_t extracted_bytes() {
    return written_bytes.load(std::memory_order_relaxed);
}
