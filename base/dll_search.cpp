#include "base/dll_search.h"

#include "base/error_reporting.h"

#include <windows.h>

#include <delayimp.h>

#include <cstring>

namespace {

// Appends `text` to the NUL-terminated `buffer` of `capacity` bytes, cut at
// `most` bytes of it and at the buffer's end.
void append_cut(char* buffer, size_t capacity, const char* text, size_t most) {
    size_t used = strlen(buffer);
    for (size_t i = 0; i < most && text[i] != '\0' && used + 1 < capacity; ++i)
        buffer[used++] = text[i];
    buffer[used] = '\0';
}

// Loads `name` (a file name without a folder) from the system folder, and
// what it imports from there too. A system without the search flags (before
// the update that brought them) refuses them as an invalid parameter: the
// library is then named by its full path in the system folder, whose folder
// the system searches first for what it imports.
HMODULE load_from_system_folder(const char* name) {
    HMODULE module = LoadLibraryExA(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module != nullptr || GetLastError() != ERROR_INVALID_PARAMETER)
        return module;
    char path[MAX_PATH + 64];
    UINT length = GetSystemDirectoryA(path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return nullptr;
    append_cut(path, sizeof path, "\\", 1);
    append_cut(path, sizeof path, name, sizeof path);
    return LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

// The delay-load helper's hook: it loads each delay-loaded library itself.
// The helper would otherwise search the launcher's folder first; when the
// system folder has no such library, the helper must not get to search, so
// the launcher ends here with the library's name.
FARPROC WINAPI load_delayed_library(unsigned notification, PDelayLoadInfo info) {
    if (notification != dliNotePreLoadLibrary)
        return nullptr;
    HMODULE module = load_from_system_folder(info->szDll);
    if (module == nullptr) {
        DWORD code = GetLastError();
        char message[160] = "Error, couldn't load system library '";
        append_cut(message, sizeof message, info->szDll, 100);
        append_cut(message, sizeof message, "'.", 2);
        fatal_system_error(message, code);
    }
    return reinterpret_cast<FARPROC>(module);
}

} // namespace

// Read by the delay-load helper of the C runtime's library (delayimp); a
// definition here takes the place of the library's empty ones.
extern "C" {
PfnDliHook __pfnDliNotifyHook2 = load_delayed_library;
PfnDliHook __pfnDliFailureHook2 = nullptr;
}

void remove_current_directory_from_dll_search() {
    SetDllDirectoryW(L"");
}

void restrict_dll_search_to_system_folder() {
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

void load_window_libraries_from_system_folder() {
    // What user32, comctl32, the theme and the input methods load by name
    // (or delay-load) when a thread makes its first window, and the
    // accessibility library that a screen reader's request loads: those that
    // are no Known DLLs, with the Known ones that load them. Loaded here
    // whether or not the process's search is restricted: a library's own
    // delay loads then find them loaded, whatever search they use.
    static const char* const window_libraries[] = {
        "uxtheme.dll",        "dwmapi.dll",           "imm32.dll",
        "msctf.dll",          "oleacc.dll",           "textinputframework.dll",
        "coremessaging.dll",  "coreuicomponents.dll", "wintypes.dll",
        "kernel.appcore.dll", "textshaping.dll",      "msimg32.dll",
    };
    for (const char* name : window_libraries)
        load_from_system_folder(name);
}
