// A GUI-subsystem program like the launcher, so that its runtime may start
// with standard streams that have no descriptor. Started by console_tests in
// the situations under test:
//
//   console_probe.exe <report file> [--attach-first] [--read-line]
//
// With --attach-first it attaches to the console of the process that started
// it before anything else, as a program that has already found a console
// before the set-up. It notes the standard streams and handles, runs
// setup_console_streams, notes them again, and writes the notes to the report
// file, one "key=value" line each (keys in report_stream). With --read-line
// it then reads one line from standard input into "in.line".
// Finally it writes probe_output_text to standard output and to standard
// error, directly and without a flush, and reports probe_template through
// fatal_expand_error, which writes its line to standard error and ends with
// an abnormal stop: no runtime exit processing, so the direct texts arrive
// only from unbuffered streams. The exit code is therefore 3.
#include "tests/console/console_probe.h"
#include "base/error_reporting.h"
#include "console/console_streams.h"
#include "tests/support/utf8_text.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <string>

namespace {

const char* yes_no(bool value) {
    return value ? "yes" : "no";
}

// The text mode of the stream's descriptor: "none" without a descriptor,
// else "text", "binary" or "wide" (the runtime reports every wide mode,
// UTF-8 text mode included, as one). Read by setting a mode and putting the
// previous one back; UTF-8 text mode is the only wide mode the launcher sets.
std::string text_mode(FILE* stream) {
    int descriptor = _fileno(stream);
    if (descriptor < 0)
        return "none";
    int previous = _setmode(descriptor, _O_TEXT);
    if (previous == -1)
        return "none";
    bool wide = (previous & (_O_WTEXT | _O_U16TEXT | _O_U8TEXT)) != 0;
    _setmode(descriptor, wide ? _O_U8TEXT : previous);
    return wide ? "wide" : previous == _O_BINARY ? "binary" : "text";
}

// What a handle refers to: "null", "invalid", "console-output",
// "console-input", "file", "pipe", "character-device" (the null device among
// them) or "unknown".
std::string handle_kind(HANDLE handle) {
    if (handle == nullptr)
        return "null";
    if (handle == INVALID_HANDLE_VALUE)
        return "invalid";
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) {
        CONSOLE_SCREEN_BUFFER_INFO info;
        return GetConsoleScreenBufferInfo(handle, &info) ? "console-output" : "console-input";
    }
    switch (GetFileType(handle)) {
    case FILE_TYPE_DISK:
        return "file";
    case FILE_TYPE_PIPE:
        return "pipe";
    case FILE_TYPE_CHAR:
        return "character-device";
    default:
        return "unknown";
    }
}

struct StreamNotes {
    bool descriptor_before;
    HANDLE handle_before;
};

StreamNotes note_stream(FILE* stream, DWORD handle_id) {
    return {_fileno(stream) >= 0, GetStdHandle(handle_id)};
}

void report_stream(std::string& report, const char* name, FILE* stream, DWORD handle_id,
                   const StreamNotes& before) {
    HANDLE handle = GetStdHandle(handle_id);
    HANDLE under_stream = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD flags = 0;
    bool has_flags =
        handle != nullptr && handle != INVALID_HANDLE_VALUE && GetHandleInformation(handle, &flags);
    DWORD mode = 0;
    char console_mode[16] = "-";
    if (GetConsoleMode(handle, &mode))
        snprintf(console_mode, sizeof console_mode, "%lx", mode);
    std::string prefix = std::string(name) + ".";
    report += prefix + "descriptor_before=" + yes_no(before.descriptor_before) + "\n";
    report += prefix + "handle_before=" + handle_kind(before.handle_before) + "\n";
    report += prefix + "descriptor=" + yes_no(_fileno(stream) >= 0) + "\n";
    report += prefix + "mode=" + text_mode(stream) + "\n";
    report += prefix + "handle=" + handle_kind(handle) + "\n";
    report += prefix + "same_as_before=" + yes_no(handle == before.handle_before) + "\n";
    report += prefix + "under_stream=" + yes_no(handle == under_stream) + "\n";
    report += prefix +
              "inheritable=" + (has_flags ? yes_no((flags & HANDLE_FLAG_INHERIT) != 0) : "-") +
              "\n";
    report += prefix + "console_mode=" + console_mode + "\n";
}

// One line from standard input, without its line end, read by the function
// that suits the stream's mode.
std::string read_line() {
    if (text_mode(stdin) == "wide") {
        wchar_t line[256] = {};
        if (fgetws(line, 256, stdin) == nullptr)
            return "<none>";
        std::wstring text = line;
        while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r'))
            text.pop_back();
        return narrow(text);
    }
    char line[256] = {};
    if (fgets(line, sizeof line, stdin) == nullptr)
        return "<none>";
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// Writes `text` with the function that suits the stream's mode: wide text on
// a wide stream (the narrow functions refuse it), UTF-8 bytes otherwise.
void write_direct(FILE* stream, const wchar_t* text) {
    if (text_mode(stream) == "wide")
        fputws(text, stream);
    else
        fputs(narrow(text).c_str(), stream);
}

void write_report(const wchar_t* path, const std::string& report) {
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, report.data(), static_cast<DWORD>(report.size()), &written, nullptr);
    CloseHandle(file);
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    if (__argc < 2)
        return 64;
    bool read_input = false;
    for (int i = 2; i < __argc; ++i) {
        if (wcscmp(__wargv[i], L"--attach-first") == 0)
            AttachConsole(ATTACH_PARENT_PROCESS);
        else if (wcscmp(__wargv[i], L"--read-line") == 0)
            read_input = true;
        else
            return 64;
    }

    StreamNotes out = note_stream(stdout, STD_OUTPUT_HANDLE);
    StreamNotes err = note_stream(stderr, STD_ERROR_HANDLE);
    StreamNotes in = note_stream(stdin, STD_INPUT_HANDLE);

    setup_console_streams();

    std::string report;
    report_stream(report, "out", stdout, STD_OUTPUT_HANDLE, out);
    report_stream(report, "err", stderr, STD_ERROR_HANDLE, err);
    report_stream(report, "in", stdin, STD_INPUT_HANDLE, in);
    if (read_input)
        report += "in.line=" + read_line() + "\n";
    write_report(__wargv[1], report);

    write_direct(stdout, probe_output_text);
    write_direct(stderr, probe_output_text);
    fatal_expand_error(probe_template);
}
