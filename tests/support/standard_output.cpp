/*
 * Picks the output call by whether GetConsoleMode accepts the standard output handle; it fails for
 * a pipe or file, which then gets the narrowed bytes.
 */
#include "tests/support/standard_output.h"

#include "tests/support/utf8_text.h"

#include <windows.h>

void write_standard_output(const std::wstring& text) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0, written = 0;
    if (GetConsoleMode(out, &mode)) {
        WriteConsoleW(out, text.c_str(), static_cast<DWORD>(text.size()), &written, nullptr);
        return;
    }
    std::string bytes = narrow(text);
    WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}
