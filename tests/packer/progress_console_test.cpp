// The packer's progress line on a Windows console: standard error counts as
// a terminal only when it is a console, and the line drawn there is on the
// screen until it is removed.
#include "packer/pack_progress.h"
#include "packer/platform.h"
#include "tests/console/console_harness.h"
#include "tests/support/scenario.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace {

PayloadProgress some_progress() {
    PayloadProgress progress;
    progress.entries_done = 5;
    progress.entries_total = 13;
    progress.stream_compressed = 1258291;
    progress.stream_total = 3145728;
    progress.output_done = 393216;
    return progress;
}

// Standard error is a pipe, then the scenario's console; the line is drawn on
// the console and removed again. Prints what it saw, one item a line.
ONEFILE_SCENARIO(progress_on_console) {
    bool pipe_is_terminal = standard_error_is_terminal();
    HANDLE screen = open_console_device(L"CONOUT$");
    if (screen == INVALID_HANDLE_VALUE)
        return 10;
    SetStdHandle(STD_ERROR_HANDLE, screen);
    bool console_is_terminal = standard_error_is_terminal();
    std::FILE* console =
        _fdopen(_open_osfhandle(reinterpret_cast<intptr_t>(screen), _O_WRONLY | _O_BINARY), "wb");
    if (console == nullptr)
        return 11;
    ProgressDisplay::Clock::time_point now{};
    std::string drawn, removed;
    {
        ProgressDisplay display(console, [&now] { return now; });
        now += ProgressDisplay::interval;
        display.update(some_progress());
        drawn = read_console_screen(screen);
        display.finish();
        removed = read_console_screen(screen);
    }
    std::printf("%d\n%d\n%s\n%s\n", pipe_is_terminal, console_is_terminal, drawn.c_str(),
                removed.c_str());
    return 0;
}

TEST(ProgressConsole, DrawsTheLineOnAConsoleOnly) {
    ProcessOptions options;
    options.creation_flags = CREATE_NO_WINDOW; // a console of its own
    ProcessResult result = run_scenario("progress_on_console", options);
    ASSERT_EQ(result.exit_code, 0u) << result.err;
    // The scenario prints in text mode.
    EXPECT_EQ(result.out, "0\r\n1\r\n" + progress_line(some_progress()) + "\r\n\r\n");
}

} // namespace
