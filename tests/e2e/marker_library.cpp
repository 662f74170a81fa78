// A DLL that stands in for a system library beside a launcher: the tests copy
// it under the names of the libraries that a launcher and the system's
// libraries load, into the launcher's folder. Loaded under any name, it
// leaves "<its name>.loaded" in the folder that ONEFILE_MARKER_DIR names,
// then refuses to load, so that the load fails where it happened.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, void*) {
    if (reason != DLL_PROCESS_ATTACH)
        return TRUE;
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    wchar_t marker[2 * MAX_PATH + 16];
    DWORD folder = GetEnvironmentVariableW(L"ONEFILE_MARKER_DIR", marker, MAX_PATH);
    if (length > 0 && length < MAX_PATH && folder > 0 && folder < MAX_PATH) {
        const wchar_t* name = path;
        for (const wchar_t* unit = path; *unit != L'\0'; ++unit) {
            if (*unit == L'\\' || *unit == L'/')
                name = unit + 1;
        }
        lstrcatW(marker, L"\\");
        lstrcatW(marker, name);
        lstrcatW(marker, L".loaded");
        HANDLE file = CreateFileW(marker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
    }
    return FALSE;
}
