// Test-side helpers for console situations, Wine quirks among them.
#pragma once

#include <windows.h>

#include <string>

// Wine quirk: Wine's C runtime (msvcrt and ucrtbase alike) refuses to reopen
// a stream that has no descriptor; freopen and _wfreopen fail on it at once.
// The Windows runtime reopens such a stream, which is what the set-up relies
// on. Under Wine a stream that starts without a descriptor therefore stays
// without one, and the set-up takes its console device path instead.
bool wine_quirk_no_reopen_without_descriptor();

// The text on the console screen buffer `screen`: its rows up to the
// cursor's row, trailing blanks removed, joined with "\n", as UTF-8.
std::string read_console_screen(HANDLE screen);

// The console mode of `handle` in hexadecimal, or "-" when it has none.
std::string console_mode_text(HANDLE handle);
