#include "tests/fault/fault_process.h"

#include "tests/support/process.h"

#include <psapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <vector>

ProcessResult run_bounded(const std::wstring& exe, const std::wstring& arguments,
                          const std::wstring& temp, DWORD limit_ms,
                          const std::function<void(HANDLE process)>& while_running) {
    ProcessOptions options;
    options.environment = {L"TMP=" + temp, L"TEMP=" + temp};
    options.limit_ms = limit_ms;
    options.while_running = while_running;
    // Files, not pipes: a child instance that outlives a terminated parent
    // cannot keep a reader waiting.
    options.output_files = temp;
    // The quotes keep a path with spaces one argument; empty arguments add no trailing space.
    std::wstring line = L"\"" + exe + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
    return run_process(exe, line, options);
}

bool start_launcher(const std::wstring& launcher, std::wstring& line, BOOL inherit, DWORD flags,
                    STARTUPINFOW& startup, PROCESS_INFORMATION& process) {
    for (int attempt = 0;; ++attempt) {
        if (CreateProcessW(launcher.c_str(), line.data(), nullptr, nullptr, inherit, flags, nullptr,
                           nullptr, &startup, &process))
            return true;
        DWORD error = GetLastError();
        if (error != ERROR_INTERNAL_ERROR || attempt == 1) {
            std::fprintf(stderr, "cannot start %s: error %lu\n", narrow(launcher).c_str(), error);
            return false;
        }
        std::fprintf(stderr, "wine quirk: Wine lost the start of %s (error 1359); once more\n",
                     narrow(launcher).c_str());
    }
}

TreeCount count_tree(const std::wstring& directory) {
    TreeCount count;
    for (const std::wstring& name : list_directory(directory)) {
        std::wstring path = directory + L"\\" + name;
        DWORD attributes = GetFileAttributesW(path.c_str());
        // INVALID_FILE_ATTRIBUTES has every bit set, so without the first check an entry that
        // vanished after the listing would pass as a directory; it counts as a file.
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            TreeCount below = count_tree(path);
            count.files += below.files;
            // The 1 is the subdirectory itself: a\b\file below the start gives two directories and
            // one file.
            count.directories += below.directories + 1;
        } else {
            ++count.files;
        }
    }
    return count;
}

std::wstring first_entry(const std::wstring& directory) {
    std::vector<std::wstring> names = list_directory(directory);
    return names.empty() ? std::wstring() : names.front();
}

std::wstring first_entry_matching(const std::wstring& pattern) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return L"";
    std::wstring name;
    do {
        std::wstring candidate = found.cFileName;
        // A pattern such as * also matches these two names, which would make an empty directory
        // look occupied.
        if (candidate != L"." && candidate != L"..") {
            name = candidate;
            break;
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return name;
}

std::set<DWORD> threads_of(DWORD process_id) {
    std::set<DWORD> threads;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return threads;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == process_id)
            threads.insert(entry.th32ThreadID);
    CloseHandle(snapshot);
    return threads;
}

namespace {

// Where thread `thread_id` started: false when that cannot be told.
bool start_address_of(DWORD thread_id, void** start) {
    using QueryThread = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    auto query = reinterpret_cast<QueryThread>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread")));
    HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, thread_id);
    constexpr int thread_query_set_win32_start_address = 9;
    bool known =
        thread != nullptr && query != nullptr &&
        query(thread, thread_query_set_win32_start_address, start, sizeof *start, nullptr) == 0;
    if (thread != nullptr)
        CloseHandle(thread);
    return known;
}

// The image's file name and the address: the launcher's own threads all
// begin in its image (its link map names the function).
std::string describe_start(HANDLE process, void* start) {
    wchar_t name[1024];
    DWORD length = K32GetMappedFileNameW(process, start, name, 1024);
    std::wstring path(name, length);
    char address[32];
    std::snprintf(address, sizeof address, "@%p", start);
    return narrow(path.substr(path.find_last_of(L'\\') + 1)) + address;
}

} // namespace

NewThreads threads_since(HANDLE process, DWORD process_id, const std::set<DWORD>& before) {
    NewThreads found;
    std::string images;
    for (DWORD thread : threads_of(process_id)) {
        if (before.count(thread) != 0)
            continue;
        void* start = nullptr;
        bool known = start_address_of(thread, &start);
        if (known && start == nullptr) {
            ++found.unstarted;
            continue;
        }
        ++found.begun;
        images += (images.empty() ? "" : ",") + (known ? describe_start(process, start) : "?");
    }
    if (!images.empty())
        found.images = images;
    return found;
}

bool wine_lost_the_interrupt(int begun, int unstarted) {
    bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return wine && (begun == 0 || unstarted > 0);
}
