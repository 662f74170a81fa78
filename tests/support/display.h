// The display for the tests of windows that a user sees (the launcher's
// progress window): whether the test has one, which windows the X server shows
// when the test runs under Wine, and a window's pixels as a PNG file.
//
// A test asks for the display with onefile_add_test(... X_SERVER ...)
// (tests/CMakeLists.txt). On Windows it runs on the desktop of the session.
// Under Wine the harness (cmake/wine-run) runs it in the Wine prefix of its X
// server, with ONEFILE_X_WINDOW_LIST naming the Unix program that lists the X
// server's windows, and sets ONEFILE_TEST_DISPLAY=none when it has no X
// server, so that the test skips:
//
//   if (test_display_missing())
//       GTEST_SKIP() << "no display for windows";
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Whether the harness runs this test without a display (ONEFILE_TEST_DISPLAY
// is "none"); false on Windows.
bool test_display_missing();

// The X server's window tree as `xwininfo -root -tree` prints it, one window a
// line with its title in double quotes (e.g. `0x600003 "Setup": ("setup.exe"
// "setup.exe")  420x160+430+320  +430+320`); nullopt when the test runs
// without an X server (on Windows) or the list cannot be had, the reason then
// in `error` when given.
std::optional<std::string> x_server_window_list(std::string* error = nullptr);

// Pixels of an image, 8-bit red, green and blue, row after row from the top.
struct RgbImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb; // width * height * 3 bytes
};

// The screen's pixels inside the window's rectangle (GetWindowRect), caption
// and frame included: what the user sees there, so the window must be visible,
// painted and not covered. False when they cannot be read.
bool capture_window(HWND window, RgbImage& image);

// `image` as a PNG file: 8-bit RGB, no interlace, the rows unfiltered in
// stored deflate blocks.
std::string encode_png(const RgbImage& image);

// capture_window and encode_png, written to `path`; false when the window
// cannot be captured or the file cannot be written.
bool save_window_png(HWND window, const std::wstring& path);
