#include "base/error_reporting.h"

#include "base/run_ending.h"
#include "base/trace.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <io.h>

namespace {

// The exit status of an abnormal stop: the status the C runtime's abort gives
// on Windows, without abort's message box in a GUI process.
constexpr UINT abnormal_stop_status = 3;

// A message being put together, in UTF-8 on the heap (a path in it may take
// 32767 UTF-16 units), NUL-terminated once anything is in it. A part that
// finds no memory is left out; the rest of the message still goes out.
struct Message {
    char* text = nullptr;
    size_t length = 0;
};

// Room for `count` more bytes and the terminating NUL; nullptr without memory.
char* grow(Message& message, size_t count) {
    char* grown = static_cast<char*>(realloc(message.text, message.length + count + 1));
    if (grown != nullptr)
        message.text = grown;
    return grown;
}

void append(Message& message, const char* text, size_t count) {
    if (count == 0 || grow(message, count) == nullptr)
        return;
    memcpy(message.text + message.length, text, count);
    message.length += count;
    message.text[message.length] = '\0';
}

void append(Message& message, const char* text) {
    append(message, text, strlen(text));
}

void append_utf8_from_wide(Message& message, const wchar_t* text) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1 || grow(message, static_cast<size_t>(size) - 1) == nullptr)
        return;
    // The conversion writes the terminating NUL too.
    WideCharToMultiByte(CP_UTF8, 0, text, -1, message.text + message.length, size, nullptr,
                        nullptr);
    message.length += static_cast<size_t>(size) - 1;
}

void append_decimal(Message& message, int64_t value) {
    char digits[24];
    char* start = digits + sizeof digits;
    uint64_t magnitude =
        value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    do {
        *--start = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        *--start = '-';
    append(message, start, static_cast<size_t>(digits + sizeof digits - start));
}

// `bytes` in MiB with one decimal, rounded to the nearest tenth (a tie to
// the even one), as "%.1f MiB" writes bytes / 2^20.
void append_mib(Message& message, uint64_t bytes) {
    constexpr uint64_t mib = uint64_t{1} << 20;
    uint64_t scaled_rest = (bytes % mib) * 10;
    uint64_t tenths = bytes / mib * 10 + scaled_rest / mib;
    uint64_t remainder = scaled_rest % mib;
    if (remainder > mib / 2 || (remainder == mib / 2 && tenths % 2 == 1))
        ++tenths;
    append_decimal(message, static_cast<int64_t>(tenths / 10));
    char fraction[] = {'.', static_cast<char>('0' + tenths % 10), '\0'};
    append(message, fraction);
    append(message, " MiB");
}

// Writes UTF-8 `text` to `stream` as readable text: wide characters on a stream
// in one of the runtime's wide text modes (UTF-8 text mode among them), the
// bytes themselves otherwise. The mode is read by setting the ordinary text
// mode and putting the previous one back. The runtime reports every wide mode
// as _O_WTEXT, UTF-8 text mode included, and the only wide mode the launcher
// sets is UTF-8 text mode, so that is the one put back: putting back
// _O_WTEXT would turn the stream's output into UTF-16.
void write_text(FILE* stream, const Message& message) {
    const char* text = message.text != nullptr ? message.text : "";
    int descriptor = _fileno(stream);
    int previous_mode = descriptor >= 0 ? _setmode(descriptor, _O_TEXT) : -1;
    bool wide_mode =
        previous_mode != -1 && (previous_mode & (_O_WTEXT | _O_U16TEXT | _O_U8TEXT)) != 0;
    if (previous_mode != -1)
        _setmode(descriptor, wide_mode ? _O_U8TEXT : previous_mode);
    if (wide_mode) {
        int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
        auto* wide = static_cast<wchar_t*>(
            malloc(static_cast<size_t>(size > 0 ? size : 1) * sizeof(wchar_t)));
        if (wide != nullptr) {
            wide[0] = L'\0';
            MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, size);
            fputws(wide, stream);
            free(wide);
        }
    } else {
        fwrite(text, 1, message.length, stream);
    }
    fflush(stream);
}

// The end of a reported failure, its message out: the run's cleanup, then
// exit code 2. The message is out before the cleanup starts, so that a
// removal that takes long does not keep it from the user.
[[noreturn]] void exit_reported() {
    end_run(2);
}

// A failure's message: traced first (with the step it happened in), then
// written; the message's memory goes with it.
void report_text(FILE* stream, Message& line) {
    trace_failure(line.text != nullptr ? line.text : "");
    write_text(stream, line);
    free(line.text);
    line = Message();
}

// The folder of the file `path`, in UTF-8: the text before its last
// separator.
void append_folder_of(Message& message, const wchar_t* path) {
    size_t length = wcslen(path);
    while (length > 0 && path[length - 1] != L'\\' && path[length - 1] != L'/')
        --length;
    if (length > 0)
        --length;
    auto* folder = static_cast<wchar_t*>(malloc((length + 1) * sizeof(wchar_t)));
    if (folder == nullptr)
        return;
    wmemcpy(folder, path, length);
    folder[length] = L'\0';
    append_utf8_from_wide(message, folder);
    free(folder);
}

// "<message> ([Error <code>] <system text>)", then, for a load or start of
// the file `refused_path` that a policy refused, the hint that its folder is
// one where programs may not run, and a line feed.
Message system_error_line(const char* message, uint32_t code,
                          const wchar_t* refused_path = nullptr) {
    char* system_text = nullptr;
    DWORD length = FormatMessageA(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
        nullptr, code, 1033, reinterpret_cast<char*>(&system_text), 0, nullptr);
    const char* text = (length > 0 && system_text != nullptr) ? system_text : "unknown error";
    size_t text_length = strlen(text);
    while (text_length > 0 && (text[text_length - 1] == '\r' || text[text_length - 1] == '\n'))
        --text_length;

    Message line;
    append(line, message);
    append(line, " ([Error ");
    append_decimal(line, static_cast<int32_t>(code));
    append(line, "] ");
    append(line, text, text_length);
    append(line, ")");
    if (refused_path != nullptr && is_policy_refusal(code)) {
        append(line, "; programs may not run from '");
        append_folder_of(line, refused_path);
        append(line, "'; set MORVEL_ONEFILE_EXTRACT_BASE to a folder where they may");
    }
    append(line, "\n");
    LocalFree(system_text);
    return line;
}

} // namespace

void print_system_error(const char* message, uint32_t code) {
    Message line = system_error_line(message, code);
    write_text(stderr, line);
    free(line.text);
}

void fatal_error(const char* message) {
    claim_run_ending();
    Message line;
    append(line, message);
    append(line, "\n");
    report_text(stdout, line);
    exit_reported();
}

void fatal_system_error(const char* message, uint32_t code) {
    claim_run_ending();
    Message line = system_error_line(message, code);
    report_text(stderr, line);
    exit_reported();
}

void fatal_open_error(const wchar_t* path) {
    claim_run_ending();
    Message line;
    append(line, "Error, failed to open '");
    append_utf8_from_wide(line, path);
    append(line, "' for writing.\n");
    report_text(stderr, line);
    exit_reported();
}

void fatal_foreign_directory_error(const wchar_t* path) {
    claim_run_ending();
    Message line;
    append(line, "Error, cache directory '");
    append_utf8_from_wide(line, path);
    append(line, "' is not private to this user.\n");
    report_text(stderr, line);
    exit_reported();
}

void fatal_expand_error(const wchar_t* template_text) {
    claim_run_ending();
    Message line;
    append(line, "Error, couldn't runtime expand spec '");
    append_utf8_from_wide(line, template_text);
    append(line, "'.\n");
    report_text(stderr, line);
    abnormal_stop();
}

void fatal_unpack_error() {
    DWORD code = GetLastError();
    fatal_system_error("Error, couldn't unpack file to target path.", code);
}

void fatal_decode_error() {
    fatal_error("Error, couldn't decode attached data.");
}

void fatal_header_error() {
    fatal_error("Error, couldn't find attached data header.");
}

void fatal_memory_error() {
    fatal_error("Error, couldn't allocate memory.");
}

void fatal_launch_error(uint32_t code) {
    fatal_system_error("Error, couldn't launch child", code);
}

void fatal_program_launch_error(const wchar_t* path, uint32_t code) {
    claim_run_ending();
    Message message;
    append(message, "Error, couldn't launch program '");
    append_utf8_from_wide(message, path);
    append(message, "'");
    Message line = system_error_line(message.text != nullptr ? message.text : "", code, path);
    free(message.text);
    report_text(stderr, line);
    exit_reported();
}

void fatal_load_error(const wchar_t* path, uint32_t code) {
    claim_run_ending();
    Message line = system_error_line("Error, load DLL.", code, path);
    report_text(stderr, line);
    exit_reported();
}

bool is_policy_refusal(uint32_t code) {
    switch (code) {
    case 786:  // ERROR_ACCESS_DISABLED_NO_SAFER_UI_BY_POLICY: a software restriction rule
    case 1260: // ERROR_ACCESS_DISABLED_BY_POLICY: group policy (AppLocker, SRP)
    case 4551: // ERROR_SYSTEM_INTEGRITY_POLICY_VIOLATION: an application control policy
    case 4580: // a code integrity policy's block of the file
        return true;
    default:
        return false;
    }
}

void fatal_extract_base_error(const wchar_t* value, const char* reason) {
    claim_run_ending();
    Message line;
    append(line, "Error, MORVEL_ONEFILE_EXTRACT_BASE '");
    append_utf8_from_wide(line, value);
    append(line, "' ");
    append(line, reason);
    append(line, ".\n");
    report_text(stderr, line);
    exit_reported();
}

void fatal_environment_error(const wchar_t* name, uint32_t code) {
    Message message;
    append(message, "Error, couldn't set environment variable '");
    append_utf8_from_wide(message, name);
    append(message, "'");
    fatal_system_error(message.text != nullptr ? message.text : "", code);
}

void fatal_disk_space_error(const wchar_t* path, uint64_t needed, uint64_t available) {
    claim_run_ending();
    Message line;
    append(line, "Error, not enough disk space to unpack to '");
    append_utf8_from_wide(line, path);
    append(line, "': ");
    append_mib(line, needed);
    append(line, " needed, ");
    append_mib(line, available);
    append(line, " free.\n");
    report_text(stderr, line);
    exit_reported();
}

void abnormal_stop() {
    claim_run_ending();
    trace_failure("abnormal stop");
    end_run(abnormal_stop_status);
}
