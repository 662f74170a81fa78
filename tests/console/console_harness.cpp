/*
 * Turns the state of a console into text that tests can compare, and detects Wine by an export
 * that only its ntdll has.
 */
#include "tests/console/console_harness.h"

#include "tests/support/process.h"

#include <cstdio>
#include <vector>

bool wine_quirk_no_reopen_without_descriptor() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

std::string read_console_screen(HANDLE screen) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(screen, &info))
        return "<no screen>";
    std::wstring text;
    std::vector<wchar_t> row(static_cast<size_t>(info.dwSize.X));
    for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
        DWORD got = 0;
        ReadConsoleOutputCharacterW(screen, row.data(), static_cast<DWORD>(row.size()), {0, y},
                                    &got);
        std::wstring line(row.data(), got);
        // In a blank row nothing is found, and npos + 1 wraps to 0, which erases the whole line.
        line.erase(line.find_last_not_of(L' ') + 1);
        if (y > 0)
            text += L'\n';
        text += line;
    }
    // The same wrap empties a text of line feeds alone.
    text.erase(text.find_last_not_of(L'\n') + 1);
    return narrow(text);
}

std::string console_mode_text(HANDLE handle) {
    DWORD mode = 0;
    if (!GetConsoleMode(handle, &mode))
        return "-";
    // A 32-bit mode takes at most eight digits and the NUL.
    char text[16];
    snprintf(text, sizeof text, "%lx", mode);
    return text;
}
