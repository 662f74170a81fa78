#include "child/application_entry.h"

#include "base/error_reporting.h"
#include "base/run_state.h"
#include "base/trace.h"
#include "child/application_settings.h"
#include "child/module_calls.h"

#include <windows.h>

#include <cstdlib>

namespace {

// The application module's entry: argument count, argument vector (argument
// 0 is the launcher's module file name) and the module's own path.
using RunCode = int (*)(int argc, wchar_t** argv, const wchar_t* module_path);

// Dependencies are searched in the module's directory, the directories added
// with AddDllDirectory (the target directory) and the system directory; never
// in the current directory or PATH.
constexpr DWORD module_search_flags =
    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_USER_DIRS | LOAD_LIBRARY_SEARCH_SYSTEM32;
static_assert(module_search_flags == 0xD00);

} // namespace

void enter_application_module() {
    // The module's own loading may depend on its environment (a PATH that
    // its DllMain reads); its arguments are taken at the call.
    apply_application_settings();
    if (trace_enabled)
        trace_start(L"module", application_module_path, launcher_argc);
    AddDllDirectory(target_directory_path);
    HMODULE module =
        module_calls.LoadLibraryExW(application_module_path, nullptr, module_search_flags);
    if (module == nullptr)
        fatal_load_error(application_module_path, GetLastError());
    RunCode run_code =
        reinterpret_cast<RunCode>(reinterpret_cast<void*>(GetProcAddress(module, "run_code")));
    if (run_code == nullptr)
        fatal_error("Error, DLL entry point not found.");
    // What run_code returns is the process's exit code, exactly as returning
    // it from the entry would make it.
    exit(run_code(launcher_argc, launcher_argv, application_module_path));
}
