#include "tests/payload/payload_fixtures.h"

#include "format/entry_stream.h"
#include "payload/payload_stream.h"

#include <gtest/gtest.h>

#include <zstd.h>

#include <algorithm>

std::string raw_frame(const std::string& content, unsigned char window_descriptor) {
    std::string frame = {'\x28', '\xB5', '\x2F',
                         '\xFD', '\x00', static_cast<char>(window_descriptor)};
    size_t offset = 0;
    // The body runs once even for empty content, because a frame needs a last block: that block
    // has size 0 and header 01 00 00. Four bytes give 4 << 3 | 1 = 0x21, written low byte first as
    // 21 00 00.
    do {
        size_t size = std::min<size_t>(content.size() - offset, 131072);
        bool last = offset + size == content.size();
        // Block header: last-block bit, block type 0 (raw), size from bit 3.
        uint32_t header = static_cast<uint32_t>(size) << 3 | (last ? 1 : 0);
        for (int i = 0; i < 3; ++i)
            frame.push_back(static_cast<char>(header >> (8 * i) & 0xFF));
        frame.append(content, offset, size);
        offset += size;
    } while (offset < content.size());
    return frame;
}

std::string compressed_frame(const std::string& content) {
    std::string frame(ZSTD_compressBound(content.size()), '\0');
    size_t size = ZSTD_compress(frame.data(), frame.size(), content.data(), content.size(), 3);
    EXPECT_FALSE(ZSTD_isError(size)) << ZSTD_getErrorName(size);
    // EXPECT_FALSE does not leave the function, and an error code is a huge size_t, so a failure
    // yields an empty frame instead of a resize to that value.
    frame.resize(ZSTD_isError(size) ? 0 : size);
    return frame;
}

std::string compressed_frame(const std::string& content, int window_log, bool checksum) {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 3);
    ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, window_log);
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, checksum ? 1 : 0);
    ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0);
    std::string frame(ZSTD_compressBound(content.size()), '\0');
    size_t size =
        ZSTD_compress2(context, frame.data(), frame.size(), content.data(), content.size());
    ZSTD_freeCCtx(context);
    EXPECT_FALSE(ZSTD_isError(size)) << ZSTD_getErrorName(size);
    frame.resize(ZSTD_isError(size) ? 0 : size);
    return frame;
}

std::string patterned_bytes(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    uint32_t state = seed * 2654435761u;
    for (size_t i = 0; i < size; ++i) {
        // Runs of a repeated low byte, interrupted often enough by fresh values
        // that no window's worth of output is ever identical to another.
        if (i % 7 == 0)
            state = state * 1103515245u + 12345u;
        // Seven bytes share one state, and the fourth of them also adds i >> 8: at i = 262 (262 %
        // 7 == 3) it is the run's value plus 1.
        bytes[i] = static_cast<char>((state >> 16) + (i % 7 == 3 ? i >> 8 : 0));
    }
    return bytes;
}

void open_payload(const std::string& array, uint64_t length) {
    static std::string storage;
    // This replaces the bytes under a stream opened earlier, so close that one first.
    storage = array;
    open_payload_stream_over(reinterpret_cast<const unsigned char*>(storage.data()), length);
}

std::string payload_of(const std::string& entry_stream) {
    return make_payload_array(compressed_frame(entry_stream));
}

namespace {

FileSystemRecorder* recorder;

BOOL WINAPI record_create_directory(LPCWSTR path, LPSECURITY_ATTRIBUTES security) {
    recorder->calls.push_back({FileSystemCall::create_directory, path});
    // Tested before pretend_directories, so a refusal wins when both are set.
    if (recorder->refuse_directories_with != 0) {
        SetLastError(recorder->refuse_directories_with);
        return FALSE;
    }
    if (recorder->pretend_directories)
        return TRUE;
    return CreateDirectoryW(path, security);
}

HANDLE WINAPI record_create_file(LPCWSTR path, DWORD access, DWORD share,
                                 LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                 HANDLE template_file) {
    if (recorder->slow_calls_ms != 0)
        Sleep(recorder->slow_calls_ms);
    const wchar_t* opened =
        recorder->redirect_files_to.empty() ? path : recorder->redirect_files_to.c_str();
    HANDLE handle = CreateFileW(opened, access, share, security, disposition, flags, template_file);
    DWORD error = GetLastError();
    FileSystemCall call{FileSystemCall::create_file, path, handle};
    call.access = access;
    call.share = share;
    call.disposition = disposition;
    call.flags = flags;
    recorder->calls.push_back(call);
    SetLastError(error);
    return handle;
}

BOOL WINAPI record_write_file(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written,
                              LPOVERLAPPED overlapped) {
    if (recorder->slow_calls_ms != 0)
        Sleep(recorder->slow_calls_ms);
    FileSystemCall call{FileSystemCall::write_file, L"", file};
    call.size = size;
    recorder->calls.push_back(call);
    if (recorder->refuse_writes_with != 0) {
        SetLastError(recorder->refuse_writes_with);
        return FALSE;
    }
    if (recorder->short_writes_of != 0 && size > recorder->short_writes_of)
        size = recorder->short_writes_of;
    return WriteFile(file, buffer, size, written, overlapped);
}

BOOL WINAPI record_close_handle(HANDLE handle) {
    recorder->calls.push_back({FileSystemCall::close_handle, L"", handle});
    return CloseHandle(handle);
}

} // namespace

FileSystemRecorder::FileSystemRecorder() {
    recorder = this;
    file_system_calls = {record_create_directory, record_create_file, record_write_file,
                         record_close_handle};
}

FileSystemRecorder::~FileSystemRecorder() {
    file_system_calls = {::CreateDirectoryW, ::CreateFileW, ::WriteFile, ::CloseHandle};
    recorder = nullptr;
}

std::vector<FileSystemCall> FileSystemRecorder::of_kind(FileSystemCall::Kind kind) const {
    std::vector<FileSystemCall> selected;
    for (const FileSystemCall& call : calls)
        if (call.kind == kind)
            selected.push_back(call);
    return selected;
}

std::vector<std::wstring> FileSystemRecorder::directory_calls() const {
    std::vector<std::wstring> paths;
    // Refused and pretended directories are included, since they are recorded before the outcome
    // is chosen.
    for (const FileSystemCall& call : of_kind(FileSystemCall::create_directory))
        paths.push_back(call.path);
    return paths;
}
