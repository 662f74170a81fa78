/*
 * Ends a session by one of two routes, chosen at run time by running_on_wine(): messages to the
 * windows of a single process, or a wineboot child that acts on the whole prefix and ignores the
 * process id. Both routes bound each wait by answer_limit_ms and report failure as text, success
 * as an empty string.
 */
#include "tests/support/session_end.h"

#include "tests/support/links.h"

#include <vector>

namespace {

// The longest wait for an answer to one of the messages: well beyond the
// launcher's cleanup (5 s for the child, 2 s of deletion pauses).
constexpr DWORD answer_limit_ms = 60000;

struct WindowSearch {
    DWORD process_id;
    std::vector<HWND> windows;
};

BOOL CALLBACK collect_window(HWND window, LPARAM search_address) {
    auto* search = reinterpret_cast<WindowSearch*>(search_address);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == search->process_id)
        search->windows.push_back(window);
    // TRUE keeps EnumWindows going, so a process with several top-level windows has all of them
    // collected.
    return TRUE;
}

// Windows: the system's two messages of a logoff, sent to the top-level
// windows of `process_id`.
std::string send_logoff_messages(DWORD process_id) {
    WindowSearch search = {process_id, {}};
    EnumWindows(collect_window, reinterpret_cast<LPARAM>(&search));
    if (search.windows.empty())
        return "the process has no top-level window";
    // Every window is asked before the first is told, so a refusal or timeout here returns with no
    // WM_ENDSESSION sent.
    for (HWND window : search.windows) {
        DWORD_PTR answer = 0;
        if (!SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL,
                                 answer_limit_ms, &answer))
            return "WM_QUERYENDSESSION got no answer";
        if (answer == 0)
            return "WM_QUERYENDSESSION was refused";
    }
    for (HWND window : search.windows) {
        DWORD_PTR answer = 0;
        if (!SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL,
                                 answer_limit_ms, &answer))
            return "WM_ENDSESSION got no answer";
    }
    return "";
}

// Wine: the prefix's session ended by wineboot.
std::string run_wineboot_end_session() {
    // A writable array, because CreateProcessW may modify the command line buffer it is given.
    wchar_t line[] = L"wineboot.exe --end-session";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return "wineboot cannot be started: error " + std::to_string(GetLastError());
    CloseHandle(process.hThread);
    bool ended = WaitForSingleObject(process.hProcess, answer_limit_ms) == WAIT_OBJECT_0;
    DWORD exit_code = 1;
    GetExitCodeProcess(process.hProcess, &exit_code);
    CloseHandle(process.hProcess);
    // Tested before the exit code, which reads 259 (STILL_ACTIVE) while wineboot still runs and
    // would look like its own failure.
    if (!ended)
        return "wineboot --end-session did not end";
    return exit_code == 0 ? "" : "wineboot --end-session failed: " + std::to_string(exit_code);
}

} // namespace

bool top_level_windows_work() {
    // STATIC is a system class, so nothing needs registering; without WS_VISIBLE the window never
    // shows.
    HWND window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr)
        return false;
    DestroyWindow(window);
    return true;
}

std::string end_session(DWORD process_id) {
    return running_on_wine() ? run_wineboot_end_session() : send_logoff_messages(process_id);
}
