#include "child/application_settings.h"

#include "base/bounded_text.h"
#include "base/build_settings.h"
#include "base/environment.h"
#include "base/error_reporting.h"
#include "base/run_state.h"
#include "format/settings_block_layout.h"
#include "paths/template_expansion.h"

#include <windows.h>

#include <cstdlib>
#include <cwchar>

namespace {

// An environment variable's value, a command line's room.
constexpr size_t value_capacity = 32768;

// The next item of the list `list` (`length` code units) at `*at`, which
// moves past it; nullptr at the list's end. Every item is terminated within
// the list; an unterminated last one ends at the list's end, which the
// slot's own terminator closes.
const wchar_t* next_item(const wchar_t* list, uint32_t length, uint32_t* at) {
    if (*at >= length)
        return nullptr;
    const wchar_t* item = list + *at;
    *at += static_cast<uint32_t>(wcsnlen(item, length - *at)) + 1;
    return item;
}

void* allocate(size_t bytes) {
    void* block = malloc(bytes);
    if (block == nullptr)
        fatal_memory_error();
    return block;
}

// A heap copy of `text` expanded; kept to the end of the process.
wchar_t* expanded_copy(const wchar_t* text) {
    static wchar_t expanded[value_capacity];
    if (!expand_setting_value(expanded, text, value_capacity))
        fatal_expand_error(text);
    size_t length = wcslen(expanded);
    auto* copy = static_cast<wchar_t*>(allocate((length + 1) * sizeof(wchar_t)));
    wmemcpy(copy, expanded, length + 1);
    return copy;
}

void set_variable(const wchar_t* name, const wchar_t* value) {
    if (!SetEnvironmentVariableW(name, value))
        fatal_environment_error(name, GetLastError());
}

// One item of the environment list: its operation, NAME=VALUE. The packer
// writes no other; an item of another form changes nothing.
void apply_environment_item(const wchar_t* item) {
    const wchar_t* equals = wcschr(item + 1, L'=');
    if (item[0] == L'\0' || equals == nullptr || equals == item + 1)
        return;
    size_t name_length = static_cast<size_t>(equals - (item + 1));
    auto* name = static_cast<wchar_t*>(allocate((name_length + 1) * sizeof(wchar_t)));
    wmemcpy(name, item + 1, name_length);
    name[name_length] = L'\0';
    wchar_t* value = expanded_copy(equals + 1);

    if (item[0] == ONEFILE_ENVIRONMENT_PREPEND) {
        const wchar_t* present = get_environment_variable_wide(name);
        if (present != nullptr) {
            size_t length = wcslen(value) + 1 + wcslen(present);
            auto* joined = static_cast<wchar_t*>(allocate((length + 1) * sizeof(wchar_t)));
            copy_text(joined, length + 1, value);
            append_code_unit(joined, length + 1, L';');
            append_text(joined, length + 1, present);
            value = joined;
        }
    } else if (item[0] != ONEFILE_ENVIRONMENT_SET) {
        return;
    }
    set_variable(name, value);
}

uint32_t count_items(const wchar_t* list, uint32_t length) {
    uint32_t count = 0;
    for (uint32_t at = 0; next_item(list, length, &at) != nullptr;)
        ++count;
    return count;
}

// A new argument vector: argument 0, the fixed arguments expanded, then the
// rest of the launcher's.
void insert_fixed_arguments() {
    uint32_t fixed = count_items(onefile_program_arguments, onefile_program_arguments_length);
    if (fixed == 0)
        return;
    int user = launcher_argc > 1 ? launcher_argc - 1 : 0;
    size_t count = 1 + fixed + static_cast<size_t>(user);
    auto** argv = static_cast<wchar_t**>(allocate((count + 1) * sizeof(wchar_t*)));
    argv[0] = launcher_argc > 0 ? launcher_argv[0] : nullptr;
    size_t next = 1;
    uint32_t at = 0;
    while (const wchar_t* item =
               next_item(onefile_program_arguments, onefile_program_arguments_length, &at))
        argv[next++] = expanded_copy(item);
    for (int i = 1; i < launcher_argc; ++i)
        argv[next++] = launcher_argv[i];
    argv[next] = nullptr;
    launcher_argc = static_cast<int>(count);
    launcher_argv = argv;
}

} // namespace

void apply_application_settings() {
    uint32_t at = 0;
    while (const wchar_t* item =
               next_item(onefile_program_environment, onefile_program_environment_length, &at))
        apply_environment_item(item);
    insert_fixed_arguments();
}
