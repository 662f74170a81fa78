#include "progress/window_conditions.h"

#include "base/build_settings.h"
#include "format/settings_block_layout.h"

#include <windows.h>

#include <cwchar>

namespace {

bool setting_on() {
    return wcscmp(onefile_progress_window, L"" ONEFILE_PROGRESS_WINDOW_ON) == 0;
}

// Starts true, so the answer stays no until note_standard_handles has looked.
bool redirected = true;

bool is_redirected(HANDLE handle) {
    // No handle at all is no redirection.
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return false;
    DWORD type = GetFileType(handle);
    return type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE;
}

} // namespace

void note_standard_handles() {
    if (!setting_on())
        return;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    GetStartupInfoW(&startup);
    // The startup flag is enough by itself, whatever kind of handle was passed.
    redirected = (startup.dwFlags & STARTF_USESTDHANDLES) != 0 ||
                 is_redirected(GetStdHandle(STD_INPUT_HANDLE)) ||
                 is_redirected(GetStdHandle(STD_OUTPUT_HANDLE)) ||
                 is_redirected(GetStdHandle(STD_ERROR_HANDLE));
}

bool progress_window_allowed() {
    return setting_on() && !redirected;
}
