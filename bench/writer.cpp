// bench-writer: the limit for the launcher's extraction and cleanup. It reads
// a decoded entry stream into memory first and then, timed, makes the same
// files below TARGET with the same calls that the launcher makes:
// CreateDirectoryW once for each directory (outermost first), CreateFileW
// (GENERIC_WRITE, FILE_SHARE_WRITE, CREATE_ALWAYS), WriteFile in pieces of at
// most 32768 bytes, CloseHandle. Each piece is copied into one 32 KiB buffer
// first, as the launcher's pieces pass through its write buffer: the system
// then copies from memory that is in the cache, not from a stream of a
// gigabyte. Then, timed on its own, it writes a file of 64 KiB beside the
// tree and flushes it, as a cache-mode launcher's first start flushes its
// record after the extraction (flush_us: what the system's flush costs right
// after the tree's data). Then, timed on its own, it deletes TARGET with
// SHFileOperationW and the launcher's record. Prints
//
//   write_us=... flush_us=... delete_us=... files=... bytes=... gone=0|1
//
//   bench-writer [--no-delete] ENTRY_STREAM TARGET
//
// --no-delete leaves the tree for the caller to remove (delete_us=0).
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace {

constexpr DWORD piece_size = 32768;
char piece_buffer[piece_size];

[[noreturn]] void fail(const char* what) {
    std::printf("error=%s code=%lu\n", what, GetLastError());
    std::exit(1);
}

LONGLONG microseconds_now() {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return now.QuadPart * 1000000 / frequency.QuadPart;
}

// The whole file in one block; its pages are touched here, before any timing.
std::string read_whole(const wchar_t* path) {
    HANDLE file =
        CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        fail("open stream");
    LARGE_INTEGER size;
    GetFileSizeEx(file, &size);
    std::string content(static_cast<size_t>(size.QuadPart), '\0');
    for (size_t done = 0; done < content.size();) {
        DWORD got = 0;
        DWORD want = static_cast<DWORD>(std::min<size_t>(content.size() - done, 1 << 24));
        if (!ReadFile(file, content.data() + done, want, &got, nullptr) || got == 0)
            fail("read stream");
        done += got;
    }
    CloseHandle(file);
    return content;
}

struct Totals {
    uint64_t files = 0;
    uint64_t bytes = 0;
};

// Makes the directories of `path` that are not known yet, outermost first,
// from `root` (the target directory, made by the first file) down.
void make_directories(const std::wstring& path, size_t root_length, std::set<std::wstring>& known) {
    for (size_t at = root_length; at != std::wstring::npos; at = path.find(L'\\', at + 1)) {
        std::wstring directory = path.substr(0, at);
        if (known.insert(directory).second)
            CreateDirectoryW(directory.c_str(), nullptr);
    }
}

Totals write_entries(const std::string& stream, const std::wstring& target) {
    Totals totals;
    std::set<std::wstring> known;
    size_t at = 0;
    auto take = [&](void* destination, size_t count) {
        if (count > stream.size() - at)
            fail("stream too short");
        std::memcpy(destination, stream.data() + at, count);
        at += count;
    };
    for (;;) {
        std::wstring name;
        for (;;) {
            uint16_t unit = 0;
            take(&unit, 2);
            if (unit == 0)
                break;
            name += static_cast<wchar_t>(unit);
        }
        if (name.empty())
            return totals;
        uint64_t size = 0;
        take(&size, 8);
        if (size > stream.size() - at)
            fail("stream too short");

        std::wstring path = target + L"\\" + name;
        make_directories(path, target.size(), known);
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                  CREATE_ALWAYS, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            fail("create");
        for (uint64_t done = 0; done < size;) {
            DWORD piece = static_cast<DWORD>(std::min<uint64_t>(size - done, piece_size));
            DWORD written = 0;
            std::memcpy(piece_buffer, stream.data() + at + done, piece);
            if (!WriteFile(file, piece_buffer, piece, &written, nullptr))
                fail("write");
            done += piece;
        }
        CloseHandle(file);
        at += size;
        ++totals.files;
        totals.bytes += size;
    }
}

// Writes `target`\flushed.record and flushes it; the time of the flush alone.
LONGLONG flush_record(const std::wstring& target) {
    HANDLE file = CreateFileW((target + L"\\flushed.record").c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_NEW, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        fail("create record");
    static char record[65536];
    DWORD written = 0;
    if (!WriteFile(file, record, sizeof record, &written, nullptr))
        fail("write record");
    LONGLONG started = microseconds_now();
    if (!FlushFileBuffers(file))
        fail("flush record");
    LONGLONG flushed = microseconds_now();
    CloseHandle(file);
    return flushed - started;
}

void delete_tree(const std::wstring& target) {
    std::wstring list = target + L'\0';
    SHFILEOPSTRUCTW operation = {};
    operation.wFunc = FO_DELETE;
    operation.pFrom = list.c_str();
    operation.pTo = L"";
    operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
    operation.lpszProgressTitle = L"";
    SHFileOperationW(&operation);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    bool keep = argc == 4 && std::wstring(argv[1]) == L"--no-delete";
    if (argc != (keep ? 4 : 3)) {
        std::fprintf(stderr, "usage: bench-writer [--no-delete] ENTRY_STREAM TARGET\n");
        return 2;
    }
    std::string stream = read_whole(argv[argc - 2]);
    std::wstring target = argv[argc - 1];

    LONGLONG started = microseconds_now();
    Totals totals = write_entries(stream, target);
    LONGLONG written = microseconds_now();
    LONGLONG flush_us = flush_record(target);
    LONGLONG recorded = microseconds_now();
    if (!keep)
        delete_tree(target);
    LONGLONG deleted = microseconds_now();

    bool gone = GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES;
    std::printf("write_us=%lld flush_us=%lld delete_us=%lld files=%llu bytes=%llu gone=%d\n",
                written - started, flush_us, deleted - recorded,
                static_cast<unsigned long long>(totals.files),
                static_cast<unsigned long long>(totals.bytes), gone ? 1 : 0);
    return 0;
}
