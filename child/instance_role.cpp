#include "child/instance_role.h"

#include "base/bounded_text.h"
#include "base/environment.h"
#include "base/error_reporting.h"
#include "paths/binary_path.h"

#include <windows.h>

#include <psapi.h>

#include <cerrno>
#include <cstdlib>
#include <cwchar>

namespace {

constexpr size_t parent_module_path_capacity = 2048;
constexpr size_t executable_directory_capacity = 4097;

// Module path of the process that "MORVEL_ONEFILE_PARENT" names.
wchar_t parent_module_path[parent_module_path_capacity];
// The launcher's directory as published in "MORVEL_ONEFILE_DIRECTORY".
wchar_t executable_directory[executable_directory_capacity];

// Whether the process `process_id` runs the very same executable file as
// this one: both paths resolved the same way, then compared exactly.
bool runs_this_executable(DWORD process_id) {
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, process_id);
    if (process == nullptr)
        return false;
    bool same = false;
    if (K32GetModuleFileNameExW(process, nullptr, parent_module_path,
                                parent_module_path_capacity) != 0) {
        resolve_final_path(parent_module_path, parent_module_path, parent_module_path_capacity);
        shorten_directory_part(parent_module_path, parent_module_path_capacity);
        same = wcscmp(parent_module_path, get_resolved_binary_path()) == 0;
    }
    CloseHandle(process);
    return same;
}

// The values that name one run's target directory; the parent instance draws
// them afresh, the child instance reads them back.
void remove_per_run_values() {
    unset_environment_variable("MORVEL_ONEFILE_START");
    unset_environment_variable("MORVEL_ONEFILE_TIME_US");
    unset_environment_variable("MORVEL_ONEFILE_RANDOM");
}

} // namespace

bool decide_instance_role() {
    wchar_t* value = get_environment_variable("MORVEL_ONEFILE_PARENT");
    if (value == nullptr)
        return false;
    wchar_t* end = nullptr;
    errno = 0;
    long parent_id = wcstol(value, &end, 10);
    if (errno == ERANGE || end == value || *end != L'\0')
        return false;
    return runs_this_executable(static_cast<DWORD>(parent_id));
}

void prepare_hand_over_variables() {
    remove_per_run_values();

    wchar_t wide_id[32] = {};
    append_decimal(wide_id, sizeof wide_id / sizeof wide_id[0], GetCurrentProcessId());
    set_environment_variable("MORVEL_ONEFILE_PARENT", wide_id);
}

void remove_per_run_variables() {
    unset_environment_variable("MORVEL_ONEFILE_PARENT");
    remove_per_run_values();
}

void publish_launch_variables(const wchar_t* argument0) {
    copy_text(executable_directory, executable_directory_capacity, get_plain_binary_path());
    wchar_t* last_backslash = wcsrchr(executable_directory, L'\\');
    if (last_backslash != nullptr)
        *last_backslash = L'\0';
    set_environment_variable("MORVEL_ONEFILE_DIRECTORY", executable_directory);
    set_environment_variable("MORVEL_ORIGINAL_ARGV0", argument0);
}
