// bench-harness: runs one launcher (or the host loader) whose application is
// the timestamp module and prints, as "key=value" on one line, where the time
// went:
//
//   bench-harness run [--no-cleanup] [--desktop] [--hold-ms N] TEMP_DIR EXE [ARGUMENTS...]
//   bench-harness repeat [--detached] COUNT TEMP_DIR EXE [ARGUMENTS...]
//
//   entry_us    from just before CreateProcessW to run_code's first
//               instruction (the module reads the performance counter there)
//   cleanup_us  from the child instance's end to the parent's end: the
//               parent's wait returning, its deletion of the target directory
//               and its exit (0 for the host loader, which has no child)
//   end_us      from releasing run_code to the end of the started process
//   total_us    from just before CreateProcessW to the end of the started
//               process
//   peak_ws     the started process's peak working set, read while run_code
//               holds (the parent has extracted and waits for its child)
//   peak_private  the started process's peak private usage: the system's peak
//               where it keeps one, else the largest of samples taken every
//               5 ms until run_code is reached
//   window      with --desktop, 1 when a progress window of the launcher's
//               was seen (looked for every 5 ms until run_code is reached),
//               else 0
//   exit        the started process's exit code
//   left        entries left in TEMP_DIR after the run
//   started, entered  the raw performance counter just before CreateProcessW
//               and at run_code (to line up with a profiled launcher's own),
//               frequency its ticks per second
//
// With --no-cleanup the started process is terminated while run_code holds,
// so the launcher's cleanup never runs and the extracted tree stays in
// TEMP_DIR (for trees whose deletion would take minutes under Wine; the
// caller removes them); cleanup_us and end_us are 0 then. With --desktop the
// launcher starts as from the desktop: no console and no standard handles
// (DETACHED_PROCESS, as in Wine a GUI program is given none only so), which
// lets it show its progress window. With --hold-ms N run_code is released N
// ms after it was reached: an application that runs that long.
//
// repeat starts EXE COUNT times one after the other, each with the harness's
// console and its standard streams on the null device, waiting for each end,
// and prints total_us (from the first start to the last end), per_call_us,
// exit (the last exit code) and lost_starts (see wine_lost_start). With
// --detached each start has no console (DETACHED_PROCESS), as a build tool or
// a GUI program that captures a tool's output starts it.
//
// TMP and TEMP point at TEMP_DIR for the run, so the launcher extracts there.
// The module reports through BENCH_REPORT and holds at BENCH_HOLD (see
// timestamp_module.cpp) until the harness has opened the child instance.
#include "base/stop_calls.h"
#include "tests/support/command_line_of.h"

#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

[[noreturn]] void fail(const char* what) {
    std::printf("error=%s code=%lu\n", what, GetLastError());
    std::exit(1);
}

// The stops of the launcher's quoting, which the harness borrows.
[[noreturn]] void fail_command_line() {
    fail("command line");
}

LONGLONG counter_now() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

LONGLONG counter_frequency() {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return frequency.QuadPart;
}

LONGLONG microseconds(LONGLONG ticks) {
    return ticks * 1000000 / counter_frequency();
}

int count_entries(const std::wstring& directory) {
    int count = 0;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return 0;
    do {
        std::wstring name = found.cFileName;
        count += name != L"." && name != L"..";
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return count;
}

// The module's report: its counter at entry and its process id.
bool read_report(const std::wstring& path, LONGLONG* counter, DWORD* process_id) {
    FILE* file = _wfopen(path.c_str(), L"rb");
    if (file == nullptr)
        return false;
    long long value = 0;
    unsigned long id = 0;
    bool ok = std::fscanf(file, "%lld %lu", &value, &id) == 2;
    std::fclose(file);
    *counter = value;
    *process_id = id;
    return ok;
}

int run(const std::wstring& temp, const std::wstring& exe, bool cleanup, bool desktop,
        DWORD hold_ms, int argc, wchar_t** argv) {
    std::wstring name = L"bench_hold_" + std::to_wstring(GetCurrentProcessId());
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, (name + L"_ready").c_str());
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, (name + L"_go").c_str());
    if (ready == nullptr || go == nullptr)
        fail("events");
    std::wstring report = temp + L".report";
    DeleteFileW(report.c_str());
    SetEnvironmentVariableW(L"TMP", temp.c_str());
    SetEnvironmentVariableW(L"TEMP", temp.c_str());
    SetEnvironmentVariableW(L"BENCH_REPORT", report.c_str());
    SetEnvironmentVariableW(L"BENCH_HOLD", name.c_str());

    std::wstring line = command_line_of(exe.c_str(), argc, argv);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    LONGLONG started = counter_now();
    if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE,
                        desktop ? DETACHED_PROCESS : 0, nullptr, nullptr, &startup, &process))
        fail("start");
    CloseHandle(process.hThread);

    // The private usage is sampled while the parent extracts: the reader's
    // window and the decoder's history are freed before run_code is reached.
    HANDLE waits[2] = {ready, process.hProcess};
    unsigned long long private_peak = 0;
    bool window_seen = false;
    DWORD waited = WAIT_TIMEOUT;
    for (int i = 0; i < 120000 && waited == WAIT_TIMEOUT; ++i) {
        if (desktop && !window_seen)
            window_seen = FindWindowW(L"onefile_progress", nullptr) != nullptr;
        PROCESS_MEMORY_COUNTERS_EX sample = {};
        sample.cb = sizeof sample;
        if (GetProcessMemoryInfo(process.hProcess,
                                 reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&sample),
                                 sizeof sample))
            private_peak = std::max<unsigned long long>(
                private_peak, std::max(sample.PrivateUsage, sample.PeakPagefileUsage));
        waited = WaitForMultipleObjects(2, waits, FALSE, 5);
    }
    if (waited != WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        std::printf("error=no-entry exit=%lu\n", code);
        return 1;
    }
    LONGLONG entered = 0;
    DWORD child_id = 0;
    if (!read_report(report, &entered, &child_id))
        fail("report");

    PROCESS_MEMORY_COUNTERS_EX memory = {};
    memory.cb = sizeof memory;
    if (!GetProcessMemoryInfo(process.hProcess, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory),
                              sizeof memory))
        fail("memory");

    if (!cleanup) {
        TerminateProcess(process.hProcess, 0);
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    HANDLE child = nullptr;
    if (cleanup && child_id != process.dwProcessId) {
        child = OpenProcess(SYNCHRONIZE, FALSE, child_id);
        if (child == nullptr)
            fail("child");
    }
    if (hold_ms > 0)
        Sleep(hold_ms);
    LONGLONG released = counter_now();
    SetEvent(go);
    LONGLONG child_ended = 0;
    if (child != nullptr) {
        WaitForSingleObject(child, INFINITE);
        child_ended = counter_now();
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    LONGLONG ended = cleanup ? counter_now() : released;
    DWORD exit_code = 0;
    GetExitCodeProcess(process.hProcess, &exit_code);

    std::printf(
        "entry_us=%lld cleanup_us=%lld end_us=%lld total_us=%lld peak_ws=%llu peak_private=%llu "
        "window=%d exit=%lu left=%d started=%lld entered=%lld frequency=%lld\n",
        microseconds(entered - started), child != nullptr ? microseconds(ended - child_ended) : 0LL,
        microseconds(ended - released), microseconds(ended - started),
        static_cast<unsigned long long>(memory.PeakWorkingSetSize),
        std::max<unsigned long long>(private_peak, memory.PeakPagefileUsage), window_seen ? 1 : 0,
        exit_code, count_entries(temp), started, entered, counter_frequency());
    return 0;
}

// Wine quirk: under load a process start now and then fails inside Wine with
// ERROR_INTERNAL_ERROR (1359) before the program runs; such a start is made
// once more, and the count of them printed (lost_starts). Any other failure,
// and a second loss in a row, fails the call.
constexpr DWORD wine_lost_start = 1359;

int repeat(int count, bool detached, const std::wstring& exe, int argc, wchar_t** argv) {
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE null_device =
        CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inheritable, OPEN_EXISTING, 0, nullptr);
    if (null_device == INVALID_HANDLE_VALUE)
        fail("null device");
    std::wstring line = command_line_of(exe.c_str(), argc, argv);
    DWORD exit_code = 0;
    int lost_starts = 0;
    LONGLONG started = counter_now();
    for (int i = 0; i < count; ++i) {
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = startup.hStdOutput = startup.hStdError = null_device;
        PROCESS_INFORMATION process = {};
        bool started_it = false;
        for (int attempt = 0; attempt < 2 && !started_it; ++attempt) {
            std::wstring copy = line;
            started_it = CreateProcessW(exe.c_str(), copy.data(), nullptr, nullptr, TRUE,
                                        detached ? DETACHED_PROCESS : 0, nullptr, nullptr, &startup,
                                        &process) != 0;
            if (started_it)
                break;
            if (GetLastError() != wine_lost_start)
                fail("start");
            ++lost_starts;
        }
        if (!started_it)
            fail("start");
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &exit_code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    LONGLONG total = microseconds(counter_now() - started);
    std::printf("total_us=%lld per_call_us=%lld exit=%lu lost_starts=%d\n", total, total / count,
                exit_code, lost_starts);
    return 0;
}

} // namespace

const StopCalls stop_calls = {fail_command_line, fail_command_line, fail_command_line,
                              fail_command_line};

int wmain(int argc, wchar_t** argv) {
    if (argc >= 2 && std::wstring(argv[1]) == L"run") {
        bool cleanup = true, desktop = false;
        DWORD hold_ms = 0;
        int first = 2;
        for (; first < argc; ++first) {
            std::wstring option = argv[first];
            if (option == L"--no-cleanup")
                cleanup = false;
            else if (option == L"--desktop")
                desktop = true;
            else if (option == L"--hold-ms" && first + 1 < argc)
                hold_ms = static_cast<DWORD>(_wtoi(argv[++first]));
            else
                break;
        }
        if (argc >= first + 2) {
            CreateDirectoryW(argv[first], nullptr);
            return run(argv[first], argv[first + 1], cleanup, desktop, hold_ms, argc - first - 2,
                       argv + first + 2);
        }
    }
    bool detached = argc >= 3 && std::wstring(argv[2]) == L"--detached";
    int at = detached ? 3 : 2;
    if (argc >= at + 3 && std::wstring(argv[1]) == L"repeat") {
        CreateDirectoryW(argv[at + 1], nullptr);
        SetEnvironmentVariableW(L"TMP", argv[at + 1]);
        SetEnvironmentVariableW(L"TEMP", argv[at + 1]);
        return repeat(std::max(1, _wtoi(argv[at])), detached, argv[at + 2], argc - at - 3,
                      argv + at + 3);
    }
    std::fprintf(stderr,
                 "usage: bench-harness run [--no-cleanup] [--desktop] [--hold-ms N] TEMP_DIR EXE "
                 "[ARGUMENTS...]\n"
                 "       bench-harness repeat [--detached] COUNT TEMP_DIR EXE [ARGUMENTS...]\n");
    return 2;
}
