// What the benchmark's applications do first thing: read the performance
// counter and tell the harness (see harness.cpp) through the environment:
//   BENCH_REPORT=FILE  writes "<counter> <process id>\n" to FILE;
//   BENCH_HOLD=NAME    then sets the event NAME_ready and waits (at most ten
//                      minutes) for NAME_go before returning, so that the
//                      harness can take hold of this process first.
// Shared by the application module of the launchers and the application
// program of the peer installers.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

namespace timestamp_report {

inline bool read_variable(const wchar_t* name, wchar_t* value, DWORD capacity) {
    DWORD length = GetEnvironmentVariableW(name, value, capacity);
    return length > 0 && length < capacity;
}

inline void write_report(const wchar_t* path, LONGLONG counter) {
    char line[64];
    int length = std::snprintf(line, sizeof line, "%lld %lu\n", counter, GetCurrentProcessId());
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, line, static_cast<DWORD>(length), &written, nullptr);
    CloseHandle(file);
}

inline void hold(const wchar_t* name) {
    std::wstring ready = std::wstring(name) + L"_ready";
    std::wstring go = std::wstring(name) + L"_go";
    HANDLE ready_event = OpenEventW(EVENT_MODIFY_STATE, FALSE, ready.c_str());
    HANDLE go_event = OpenEventW(SYNCHRONIZE, FALSE, go.c_str());
    if (ready_event == nullptr || go_event == nullptr)
        return;
    SetEvent(ready_event);
    WaitForSingleObject(go_event, 600000);
    CloseHandle(ready_event);
    CloseHandle(go_event);
}

// Reports `counter`, read at the application's entry, and holds.
inline void report_entry(LONGLONG counter) {
    wchar_t value[4096];
    if (read_variable(L"BENCH_REPORT", value, 4096))
        write_report(value, counter);
    if (read_variable(L"BENCH_HOLD", value, 4096))
        hold(value);
}

} // namespace timestamp_report
