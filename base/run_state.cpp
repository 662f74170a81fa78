#include "base/run_state.h"

wchar_t target_directory_path[target_directory_capacity];
wchar_t entry_name[entry_name_capacity];
wchar_t entry_path[entry_path_capacity];
wchar_t application_module_path[application_module_path_capacity];

int launcher_argc;
wchar_t** launcher_argv;

bool is_child_instance;

std::atomic<bool> cleanup_armed{false};
