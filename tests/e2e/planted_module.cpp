// A module that a run must never load: the tests copy it into a current
// directory under the names a launcher might look for (the application
// module's, its dependency's, DLLs that programs commonly load by name). Once
// loaded, under whatever name, its DllMain leaves the marker file
// "<its own path>.loaded" beside it. It exports what the modules it stands in
// for export, so that a load would not fail on a missing import before
// DllMain runs.
#include <windows.h>

extern "C" __declspec(dllexport) int dep_value() {
    return 13;
}

extern "C" __declspec(dllexport) int run_code(int, wchar_t**, const wchar_t*) {
    return 99;
}

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, void*) {
    if (reason != DLL_PROCESS_ATTACH)
        return TRUE;
    wchar_t marker[MAX_PATH + 16];
    DWORD length = GetModuleFileNameW(module, marker, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return TRUE;
    lstrcatW(marker, L".loaded");
    HANDLE file = CreateFileW(marker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    return TRUE;
}
