#include "base/error_reporting.h"

#include "base/run_ending.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <string>

namespace {

// The exit status of an abnormal stop: the status the C runtime's abort gives
// on Windows, without abort's message box in a GUI process.
constexpr UINT abnormal_stop_status = 3;

std::string utf8_from_wide(const wchar_t* text) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return std::string();
    std::string result(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
    result.resize(static_cast<size_t>(size) - 1);
    return result;
}

// Writes UTF-8 `text` to `stream` as readable text: wide characters on a stream
// in one of the runtime's wide text modes (UTF-8 text mode among them), the
// bytes themselves otherwise. The mode is read by setting the ordinary text
// mode and putting the previous one back. The runtime reports every wide mode
// as _O_WTEXT, UTF-8 text mode included, and the only wide mode the launcher
// sets is UTF-8 text mode, so that is the one put back: putting back
// _O_WTEXT would turn the stream's output into UTF-16.
void write_text(FILE* stream, const std::string& text) {
    int descriptor = _fileno(stream);
    int previous_mode = descriptor >= 0 ? _setmode(descriptor, _O_TEXT) : -1;
    bool wide_mode =
        previous_mode != -1 && (previous_mode & (_O_WTEXT | _O_U16TEXT | _O_U8TEXT)) != 0;
    if (previous_mode != -1)
        _setmode(descriptor, wide_mode ? _O_U8TEXT : previous_mode);
    if (wide_mode) {
        int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
        std::wstring wide(static_cast<size_t>(size > 0 ? size : 1), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), size);
        fputws(wide.c_str(), stream);
    } else {
        fwrite(text.data(), 1, text.size(), stream);
    }
    fflush(stream);
}

// The end of a reported failure, its message out: the run's cleanup, then
// exit code 2. The message is out before the cleanup starts, so that a
// removal that takes long does not keep it from the user.
[[noreturn]] void exit_reported() {
    end_run(2);
}

// The system error line: "<message> ([Error <code>] <system text>)", then
// `more` and a line feed.
std::string system_error_line(const char* message, uint32_t code, const std::string& more) {
    char* system_text = nullptr;
    DWORD length = FormatMessageA(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
        nullptr, code, 1033, reinterpret_cast<char*>(&system_text), 0, nullptr);
    std::string text = (length > 0 && system_text != nullptr) ? system_text : "unknown error";
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
        text.pop_back();

    std::string line = message;
    line += " ([Error ";
    line += std::to_string(static_cast<long>(static_cast<int32_t>(code)));
    line += "] ";
    line += text;
    line += ")";
    line += more;
    line += "\n";
    return line;
}

// The policy hint that follows the system error line of a refused load or
// start of the file `path`: its folder is one where programs may not run.
std::string policy_hint(const wchar_t* path, uint32_t code) {
    if (!is_policy_refusal(code))
        return std::string();
    std::wstring folder = path;
    size_t separator = folder.find_last_of(L"\\/");
    if (separator != std::wstring::npos)
        folder.resize(separator);
    return "; programs may not run from '" + utf8_from_wide(folder.c_str()) +
           "'; set MORVEL_ONEFILE_EXTRACT_BASE to a folder where they may";
}

} // namespace

void print_system_error(const char* message, uint32_t code) {
    write_text(stderr, system_error_line(message, code, std::string()));
}

void fatal_error(const char* message) {
    claim_run_ending();
    write_text(stdout, std::string(message) + "\n");
    exit_reported();
}

void fatal_system_error(const char* message, uint32_t code) {
    claim_run_ending();
    print_system_error(message, code);
    exit_reported();
}

void fatal_open_error(const wchar_t* path) {
    claim_run_ending();
    write_text(stderr, "Error, failed to open '" + utf8_from_wide(path) + "' for writing.\n");
    exit_reported();
}

void fatal_foreign_directory_error(const wchar_t* path) {
    claim_run_ending();
    write_text(stderr, "Error, cache directory '" + utf8_from_wide(path) +
                           "' is not private to this user.\n");
    exit_reported();
}

void fatal_expand_error(const wchar_t* template_text) {
    claim_run_ending();
    write_text(stderr,
               "Error, couldn't runtime expand spec '" + utf8_from_wide(template_text) + "'.\n");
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
    std::string message = "Error, couldn't launch program '" + utf8_from_wide(path) + "'";
    write_text(stderr, system_error_line(message.c_str(), code, policy_hint(path, code)));
    exit_reported();
}

void fatal_load_error(const wchar_t* path, uint32_t code) {
    claim_run_ending();
    write_text(stderr, system_error_line("Error, load DLL.", code, policy_hint(path, code)));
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
    write_text(stderr, "Error, MORVEL_ONEFILE_EXTRACT_BASE '" + utf8_from_wide(value) + "' " +
                           reason + ".\n");
    exit_reported();
}

void fatal_environment_error(const wchar_t* name, uint32_t code) {
    fatal_system_error(
        ("Error, couldn't set environment variable '" + utf8_from_wide(name) + "'").c_str(), code);
}

void fatal_disk_space_error(const wchar_t* path, uint64_t needed, uint64_t available) {
    claim_run_ending();
    auto mib = [](uint64_t bytes) {
        char text[32];
        snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
        return std::string(text);
    };
    write_text(stderr, "Error, not enough disk space to unpack to '" + utf8_from_wide(path) +
                           "': " + mib(needed) + " needed, " + mib(available) + " free.\n");
    exit_reported();
}

void abnormal_stop() {
    end_run(abnormal_stop_status);
}
