#include "child/command_line.h"

#include "launcher/error_reporting.h"

#include <windows.h>

#include <shellapi.h>

#include <cwchar>

wchar_t child_command_line[child_command_line_capacity];
wchar_t own_module_file_name[own_module_file_name_capacity];

namespace {

// The code units that make an argument need quotation marks.
constexpr wchar_t quote_trigger_set[] = L" \t\n\v\"";

// Writes one code unit at *length and moves the end on. The unit and the
// terminating NUL must both fit; when they do not, the line is never used.
void put_code_unit(size_t* length, wchar_t unit) {
    if (*length + 1 >= child_command_line_capacity)
        abnormal_stop();
    child_command_line[*length] = unit;
    ++*length;
    child_command_line[*length] = 0;
}

void put_backslashes(size_t* length, size_t count) {
    for (size_t i = 0; i < count; ++i)
        put_code_unit(length, L'\\');
}

// A run of backslashes is doubled where a quotation mark follows it (the
// argument's own or the closing one); an inner quotation mark gets one more.
void put_quoted(size_t* length, const wchar_t* argument) {
    put_code_unit(length, L'"');
    const wchar_t* position = argument;
    for (;;) {
        size_t backslashes = 0;
        while (*position == L'\\') {
            ++backslashes;
            ++position;
        }
        if (*position == 0) {
            put_backslashes(length, 2 * backslashes);
            break;
        }
        put_backslashes(length, *position == L'"' ? 2 * backslashes + 1 : backslashes);
        put_code_unit(length, *position);
        ++position;
    }
    put_code_unit(length, L'"');
}

// Verbatim, or quoted when a code unit of the trigger set occurs in it.
void put_argument(size_t* length, const wchar_t* argument) {
    if (wcspbrk(argument, quote_trigger_set) != nullptr) {
        put_quoted(length, argument);
        return;
    }
    for (const wchar_t* unit = argument; *unit != 0; ++unit)
        put_code_unit(length, *unit);
}

} // namespace

void fill_own_module_file_name() {
    if (own_module_file_name[0] != 0)
        return;
    if (GetModuleFileNameW(nullptr, own_module_file_name, own_module_file_name_capacity) == 0)
        abnormal_stop();
}

void append_child_argument(const wchar_t* argument) {
    size_t length = wcsnlen(child_command_line, child_command_line_capacity);
    put_argument(&length, argument);
}

void build_child_command_line() {
    fill_own_module_file_name();
    int argument_count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &argument_count);
    // Only an exhausted heap gives no array; there is nothing to pass on then.
    if (arguments == nullptr || argument_count < 1)
        abnormal_stop();

    child_command_line[0] = 0;
    arguments[0] = own_module_file_name;
    size_t length = 0;
    // Every argument after the first gets its separator, an empty one too,
    // which is how an empty argument drops out of the child's vector.
    for (int i = 0; i < argument_count; ++i) {
        if (i > 0)
            put_code_unit(&length, L' ');
        put_argument(&length, arguments[i]);
    }
    LocalFree(arguments);
}
