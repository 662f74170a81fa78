// bench-host: the smallest program that runs an application module: a
// GUI-subsystem executable, like the launcher, that loads the module with the
// launcher's search flags and calls its run_code. The lower bound for the
// launcher's start with a small payload.
//
//   bench-host MODULE.dll [ARGUMENTS...]
#include <windows.h>

#include <cstdlib>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    if (__argc < 2)
        return 2;
    using RunCode = int (*)(int, wchar_t**, const wchar_t*);
    HMODULE module =
        LoadLibraryExW(__wargv[1], nullptr,
                       LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_USER_DIRS |
                           LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr)
        return 3;
    auto run_code =
        reinterpret_cast<RunCode>(reinterpret_cast<void*>(GetProcAddress(module, "run_code")));
    if (run_code == nullptr)
        return 4;
    return run_code(__argc, __wargv, __wargv[1]);
}
