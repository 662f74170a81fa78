#include "base/trace.h"

#include "base/absolute_path.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cwchar>

bool trace_enabled;

namespace {

constexpr size_t line_capacity = 8192;
constexpr size_t value_capacity = 4096;
constexpr size_t step_capacity = 32;

// Set by open_trace before any second thread starts, then only read.
HANDLE trace_file = INVALID_HANDLE_VALUE;
bool to_standard_error;
ULONGLONG process_start;
const char* trace_role = "launcher";

// The line being made and its UTF-8 form, and the step under way: under
// line_lock, taken by every line.
SRWLOCK line_lock = SRWLOCK_INIT;
wchar_t line[line_capacity];
char line_bytes[line_capacity * 3];
wchar_t step[step_capacity] = L"start";

ULONGLONG now_in_filetime_units() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

// Writes `length` code units of the line where the trace goes: a console
// as wide text, a file or a pipe as UTF-8.
void write_line(size_t length) {
    HANDLE target = to_standard_error ? GetStdHandle(STD_ERROR_HANDLE) : trace_file;
    if (target == nullptr || target == INVALID_HANDLE_VALUE)
        return;
    DWORD mode = 0;
    DWORD written = 0;
    if (to_standard_error && GetConsoleMode(target, &mode)) {
        WriteConsoleW(target, line, static_cast<DWORD>(length), &written, nullptr);
        return;
    }
    int bytes = WideCharToMultiByte(CP_UTF8, 0, line, static_cast<int>(length), line_bytes,
                                    sizeof line_bytes, nullptr, nullptr);
    if (bytes <= 0)
        return;
    if (to_standard_error) {
        WriteFile(target, line_bytes, static_cast<DWORD>(bytes), &written, nullptr);
        return;
    }
    // The launchers that trace into one file take turns: one byte far past
    // any trace's end, locked for the write, so that a file system whose
    // appends are not one step (a network share) loses no line.
    OVERLAPPED turn = {};
    turn.OffsetHigh = 0x7FFFFFFF;
    bool locked = LockFileEx(target, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &turn) != FALSE;
    WriteFile(target, line_bytes, static_cast<DWORD>(bytes), &written, nullptr);
    if (locked)
        UnlockFileEx(target, 0, 1, 0, &turn);
}

// Formats the line's head and `format` after it, ends it with CR LF and
// writes it; under line_lock.
// @return where the text after the head begins in `line`.
size_t write_formatted(const wchar_t* format, va_list arguments) {
    // The system's formatting (msvcrt's): nothing of a formatter of the
    // launcher's own is linked in for a trace that is off.
    int head =
        _snwprintf(line, line_capacity, L"onefile[%lu] %I64u ms %hs: ", GetCurrentProcessId(),
                   static_cast<unsigned long long>(trace_clock_ms()), trace_role);
    if (head < 0)
        return 0;
    size_t room = line_capacity - static_cast<size_t>(head) - 2;
    int body = _vsnwprintf(line + head, room, format, arguments);
    // A text cut at the room is not terminated: its length is the room.
    size_t length = static_cast<size_t>(head) + (body < 0 ? room : static_cast<size_t>(body));
    line[length++] = L'\r';
    line[length++] = L'\n';
    write_line(length);
    return static_cast<size_t>(head);
}

void write_formatted_line(const wchar_t* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    write_formatted(format, arguments);
    va_end(arguments);
}

} // namespace

void open_trace() {
    static wchar_t value[value_capacity];
    DWORD length = GetEnvironmentVariableW(L"MORVEL_ONEFILE_TRACE", value, value_capacity);
    if (length == 0 || length >= value_capacity)
        return;
    if (wcscmp(value, L"1") == 0) {
        to_standard_error = true;
    } else if (is_absolute_path(value)) {
        // Appended whole lines: every process that traces into the file
        // writes at its end.
        // Read access too, for the lock of write_line; without write access
        // every write goes to the file's end.
        trace_file = CreateFileW(value, FILE_APPEND_DATA | FILE_READ_DATA,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (trace_file == INVALID_HANDLE_VALUE)
            return;
    } else {
        return;
    }
    FILETIME creation, exit, kernel, user;
    process_start =
        GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user)
            ? (static_cast<ULONGLONG>(creation.dwHighDateTime) << 32) | creation.dwLowDateTime
            : now_in_filetime_units();
    trace_enabled = true;
}

void set_trace_role(const char* role) {
    trace_role = role;
}

void trace_line(const wchar_t* format, ...) {
    AcquireSRWLockExclusive(&line_lock);
    va_list arguments;
    va_start(arguments, format);
    const wchar_t* text = line + write_formatted(format, arguments);
    va_end(arguments);
    size_t i = 0;
    for (; text[i] != L':' && text[i] != L'\r' && i + 1 < step_capacity; ++i)
        step[i] = text[i];
    step[i] = L'\0';
    ReleaseSRWLockExclusive(&line_lock);
}

void trace_failure(const char* message) {
    if (!trace_enabled)
        return;
    AcquireSRWLockExclusive(&line_lock);
    static wchar_t wide[line_capacity];
    int length = MultiByteToWideChar(CP_UTF8, 0, message, -1, wide, line_capacity);
    if (length <= 0)
        wide[0] = L'\0';
    // The message's own line end stays out of the trace's line.
    for (size_t end = wcslen(wide); end > 0 && (wide[end - 1] == L'\n' || wide[end - 1] == L'\r');)
        wide[--end] = L'\0';
    write_formatted_line(L"failure: in the step '%ls': %ls", step, wide);
    ReleaseSRWLockExclusive(&line_lock);
}

void trace_start(const wchar_t* what, const wchar_t* path, int arguments) {
    static wchar_t directory[value_capacity];
    DWORD length = GetCurrentDirectoryW(value_capacity, directory);
    if (length == 0 || length >= value_capacity)
        directory[0] = L'\0';
    trace_line(L"%ls: %ls, current directory %ls, %d arguments", what, path, directory, arguments);
}

uint64_t trace_clock_ms() {
    ULONGLONG now = now_in_filetime_units();
    return now > process_start ? (now - process_start) / 10000 : 0;
}
