// enable_output_console_mode and enable_input_console_mode on a real console:
// a scenario started with CREATE_NO_WINDOW, which gives it a console of its
// own without a window.
//
// Not shown here, because Wine cannot produce it: a console that refuses
// virtual-terminal processing (or virtual-terminal input), where the
// routines fall back to the mode without that bit; Wine's console accepts
// both. Nor the routines on a handle that is no console (a file, a pipe):
// they leave it alone, which nothing outside the routine can observe; the
// set-up tests run on such handles throughout.
#include "console/console_streams.h"
#include "tests/console/console_harness.h"
#include "tests/support/scenario.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <sstream>

namespace {

struct ModeCase {
    bool output;
    DWORD before;
    DWORD after;
};

// Each routine adds its bits and keeps every bit the console reported.
constexpr ModeCase mode_cases[] = {
    {true, 0x0, 0x7},
    {true, 0x3, 0x7},
    {true, ENABLE_PROCESSED_OUTPUT | DISABLE_NEWLINE_AUTO_RETURN, 0xF},
    {true, ENABLE_WRAP_AT_EOL_OUTPUT | ENABLE_LVB_GRID_WORLDWIDE, 0x17},
    {false, 0x0, 0x201},
    {false, ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT, 0x207},
    {false, 0x1F7, 0x3F7},
    {false, ENABLE_EXTENDED_FLAGS | ENABLE_QUICK_EDIT_MODE | ENABLE_WINDOW_INPUT, 0x2C9},
};

// For each case: sets the console's mode to `before`, applies the routine,
// and prints the mode read back, one hexadecimal line each ("-" where the
// console refused the starting mode).
ONEFILE_SCENARIO(apply_mode_routines) {
    HANDLE screen =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE input =
        CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (screen == INVALID_HANDLE_VALUE || input == INVALID_HANDLE_VALUE)
        return 90;
    for (const ModeCase& c : mode_cases) {
        HANDLE handle = c.output ? screen : input;
        if (!SetConsoleMode(handle, c.before)) {
            printf("-\n");
            continue;
        }
        if (c.output)
            enable_output_console_mode(handle);
        else
            enable_input_console_mode(handle);
        printf("%s\n", console_mode_text(handle).c_str());
    }
    return 0;
}

TEST(ConsoleModes, RoutinesAddTheirBitsAndKeepTheOthers) {
    ProcessOptions options;
    options.creation_flags = CREATE_NO_WINDOW;
    ProcessResult result = run_scenario("apply_mode_routines", options);
    ASSERT_EQ(result.exit_code, 0u) << "no console in the scenario";
    std::istringstream lines(result.out);
    for (const ModeCase& c : mode_cases) {
        std::string line;
        std::getline(lines, line);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        char expected[16];
        snprintf(expected, sizeof expected, "%lx", c.after);
        EXPECT_EQ(line, expected) << (c.output ? "output" : "input") << " mode " << std::hex
                                  << c.before;
    }
}

} // namespace
