// Payloads for the payload tests: frames made by hand or by the library's
// compressor, and the recording seam over the file system calls.
#pragma once

#include "payload/file_system_calls.h"

#include <cstdint>
#include <string>
#include <vector>

// Frame header descriptor 0x00, then `window_descriptor`, then `content` as
// raw blocks of at most 131072 bytes. 0x88 is a window of 2^27 bytes, 0x89 of
// 2^27 + 2^24.
std::string raw_frame(const std::string& content, unsigned char window_descriptor = 0x88);
// `content` compressed by the library as one frame.
std::string compressed_frame(const std::string& content);
// The same with a window of 2^`window_log` bytes and, when asked, the
// content checksum.
std::string compressed_frame(const std::string& content, int window_log, bool checksum);
// `size` bytes that differ from their neighbours, so that a byte served from
// the wrong place shows; compressible, but not to nothing.
std::string patterned_bytes(size_t size, unsigned seed = 1);

// Opens the payload stream over a copy of `array` that outlives the stream.
void open_payload(const std::string& array, uint64_t length);
inline void open_payload(const std::string& array) {
    open_payload(array, array.size());
}
// The payload array of an entry stream, compressed.
std::string payload_of(const std::string& entry_stream);

// One call made through file_system_calls while a FileSystemRecorder is
// installed.
struct FileSystemCall {
    enum Kind { create_directory, create_file, write_file, close_handle } kind;
    std::wstring path;       // create_directory, create_file
    HANDLE handle = nullptr; // create_file (the result), write_file, close_handle
    DWORD size = 0;          // write_file: bytes asked to be written
    DWORD access = 0, share = 0, disposition = 0, flags = 0; // create_file
};

// Replaces the table's entries with recording ones for its lifetime and puts
// the system's back afterwards. By default every call is forwarded to the
// system; the members below change that.
class FileSystemRecorder {
  public:
    FileSystemRecorder();
    ~FileSystemRecorder();
    FileSystemRecorder(const FileSystemRecorder&) = delete;
    FileSystemRecorder& operator=(const FileSystemRecorder&) = delete;

    // The calls of one kind, in order.
    std::vector<FileSystemCall> of_kind(FileSystemCall::Kind kind) const;
    // The paths passed to CreateDirectoryW, in order.
    std::vector<std::wstring> directory_calls() const;

    std::vector<FileSystemCall> calls;
    // When nonzero, CreateDirectoryW touches nothing and fails with this code.
    DWORD refuse_directories_with = 0;
    // When true, CreateDirectoryW touches nothing and succeeds.
    bool pretend_directories = false;
    // When nonempty, CreateFileW opens this file instead of the entry's path
    // (which it still records).
    std::wstring redirect_files_to;
    // When nonzero, WriteFile writes nothing and fails with this code.
    DWORD refuse_writes_with = 0;
    // When nonzero, each WriteFile writes at most this many bytes and
    // reports success, as a volume that is filling up lets it.
    DWORD short_writes_of = 0;
    // When nonzero, each CreateFileW and WriteFile first sleeps this many
    // milliseconds, as on a slow volume.
    DWORD slow_calls_ms = 0;
};
