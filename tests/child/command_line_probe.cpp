// A stand-alone program for the command line tests, started with a command
// line of the test's choosing. It writes, as UTF-8 bytes on standard output:
//   - by default, the child command line that build_child_command_line makes
//     from its own command line;
//   - with ONEFILE_PROBE_PRINT=argv, its own arguments as the runtime's
//     start-up split them, each followed by a NUL byte.
#include "child/command_line.h"
#include "tests/support/utf8_text.h"

#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

void write_utf8(const wchar_t* text, bool with_nul) {
    std::string bytes = narrow(text);
    if (with_nul)
        bytes.push_back('\0');
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()),
              &written, nullptr);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    wchar_t mode[16] = {};
    GetEnvironmentVariableW(L"ONEFILE_PROBE_PRINT", mode, 16);
    if (std::wstring(mode) == L"argv") {
        for (int i = 0; i < argc; ++i)
            write_utf8(argv[i], true);
        return 0;
    }
    build_child_command_line();
    write_utf8(child_command_line, false);
    return 0;
}
