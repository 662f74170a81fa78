// Messages stay readable on a stream that the set-up left in UTF-8 text mode:
// UTF-8 bytes on a pipe, the right characters on a console, for the first
// message and for every one after it.
#include "base/bounded_text.h"
#include "base/error_reporting.h"
#include "base/run_ending.h"
#include "base/run_state.h"
#include "tests/console/console_harness.h"
#include "tests/support/scenario.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace {

const wchar_t open_error_path[] = L"C:\\t\\caf\u00e9\\\u20ac.dat";

[[noreturn]] void report_three_messages() {
    print_system_error("Error, first.", ERROR_ACCESS_DENIED);
    print_system_error("Error, second.", ERROR_ACCESS_DENIED);
    copy_text(entry_path, entry_path_capacity, open_error_path);
    fatal_open_error(entry_path);
}

ONEFILE_SCENARIO(utf8_mode_error_stream) {
    _setmode(_fileno(stderr), _O_U8TEXT);
    report_three_messages();
}

ONEFILE_SCENARIO(utf8_mode_output_stream) {
    _setmode(_fileno(stdout), _O_U8TEXT);
    fatal_error("Error, couldn't find attached data header.");
}

HANDLE console_screen = INVALID_HANDLE_VALUE;

void print_console_screen() {
    std::string text = read_console_screen(console_screen);
    fwrite(text.data(), 1, text.size(), stdout);
}

// Standard error on the scenario's console in UTF-8 text mode. What the
// console shows is printed on standard output as the process ends.
ONEFILE_SCENARIO(utf8_mode_console) {
    console_screen =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE for_stream = INVALID_HANDLE_VALUE;
    DuplicateHandle(GetCurrentProcess(), console_screen, GetCurrentProcess(), &for_stream, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(for_stream), _O_WRONLY | _O_TEXT);
    if (descriptor < 0 || _dup2(descriptor, _fileno(stderr)) != 0)
        return 90;
    _setmode(_fileno(stderr), _O_U8TEXT);
    // A reported failure ends the process after the run's cleanup.
    set_run_cleanup(print_console_screen);
    report_three_messages();
}

std::string system_line(const std::string& message) {
    return message + " ([Error 5] " + system_text(ERROR_ACCESS_DENIED) + ")";
}

TEST(MessageModes, Utf8TextModeOnPipesGivesUtf8) {
    ProcessResult error = run_scenario("utf8_mode_error_stream");
    EXPECT_EQ(error.exit_code, 2u);
    EXPECT_EQ(error.out, "");
    EXPECT_EQ(error.err, system_line("Error, first.") + "\r\n" + system_line("Error, second.") +
                             "\r\nError, failed to open '" + narrow(open_error_path) +
                             "' for writing.\r\n");

    ProcessResult output = run_scenario("utf8_mode_output_stream");
    EXPECT_EQ(output.exit_code, 2u);
    EXPECT_EQ(output.out, "Error, couldn't find attached data header.\r\n");
    EXPECT_EQ(output.err, "");
}

TEST(MessageModes, Utf8TextModeOnConsoleShowsTheCharacters) {
    ProcessOptions options;
    options.creation_flags = CREATE_NO_WINDOW;
    ProcessResult result = run_scenario("utf8_mode_console", options);
    EXPECT_EQ(result.exit_code, 2u);
    // Printed in the ordinary text mode: CR LF between the rows.
    EXPECT_EQ(result.out, system_line("Error, first.") + "\r\n" + system_line("Error, second.") +
                              "\r\nError, failed to open '" + narrow(open_error_path) +
                              "' for writing.");
}

} // namespace
