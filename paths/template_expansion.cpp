#include "paths/template_expansion.h"

#include "base/absolute_path.h"
#include "base/bounded_text.h"
#include "base/build_settings.h"
#include "base/environment.h"
#include "base/error_reporting.h"
#include "base/run_state.h"
#include "format/template_variables.h"
#include "paths/extract_base.h"
#include "paths/random_tag.h"

#include <windows.h>

#include <shlobj.h>

#include <cassert>
#include <cwchar>

namespace {

struct Output;
bool expand(Output& output, const wchar_t* template_text);

// Room for a variable name of 1023 code units and its terminator.
constexpr size_t name_capacity = 1024;
// Room for any value the expansion makes itself: a random tag, a time, a
// process id.
constexpr size_t fresh_value_capacity = 32;

// The output of one expansion: the caller's buffer, its capacity and the
// length of the text written so far, which is always terminated; the
// caller's options, and whether a shell folder came from the environment.
struct Output {
    wchar_t* text;
    size_t capacity;
    size_t length;
    ExpansionOptions options;
    bool took_environment;

    // Code units left at the end, the terminator's included.
    size_t room() const { return capacity - length; }
    wchar_t* end() const { return text + length; }
};

wchar_t ascii_lower(wchar_t unit) {
    return unit >= L'A' && unit <= L'Z' ? static_cast<wchar_t>(unit - L'A' + L'a') : unit;
}

bool equals_ignoring_ascii_case(const wchar_t* left, const wchar_t* right) {
    for (; *left != L'\0' && *right != L'\0'; ++left, ++right) {
        if (ascii_lower(*left) != ascii_lower(*right))
            return false;
    }
    return *left == *right;
}

// Appends a variable's value; a value that does not fit stops the launcher.
void append_value(Output& output, const wchar_t* value) {
    append_text(output.end(), output.room(), value);
    output.length += wcslen(output.end());
}

// Makes the text `length` code units long and terminates it there.
void end_output_at(Output& output, size_t length) {
    output.length = length;
    output.text[length] = L'\0';
}

void strip_trailing_backslashes(Output& output) {
    size_t length = output.length;
    while (length > 0 && output.text[length - 1] == L'\\')
        --length;
    end_output_at(output, length);
}

int64_t read_system_time() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return static_cast<int64_t>(static_cast<uint64_t>(now.dwHighDateTime) << 32 |
                                now.dwLowDateTime);
}

// Whether `value` consists of `minimum` to `maximum` code units for which
// `allowed` holds.
bool has_form(const wchar_t* value, size_t minimum, size_t maximum, bool (*allowed)(uint32_t)) {
    size_t length = wcslen(value);
    if (length < minimum || length > maximum)
        return false;
    for (size_t i = 0; i < length; ++i) {
        if (!allowed(static_cast<uint32_t>(value[i])))
            return false;
    }
    return true;
}

bool is_decimal_digit(uint32_t unit) {
    return unit >= '0' && unit <= '9';
}

// The forms in which a parent instance writes the per-run values. They come
// from the environment and become part of the target directory's path, so
// anything else (a "..", a backslash, a drive) is refused.
bool is_random_tag(const wchar_t* value) {
    return has_form(value, random_tag_length, random_tag_length, is_base64url_unit);
}
bool is_time_us(const wchar_t* value) {
    return has_form(value, 6, 6, is_decimal_digit);
}
bool is_time(const wchar_t* value) {
    return has_form(value, 1, 19, is_decimal_digit);
}

// The value of the hand-over variable `name`. When it is absent,
// `make_fresh` writes a new value, which is stored under `name` first so that
// every later expansion, in this process or a child, reads the same. A
// present value that `has_valid_form` refuses stops the launcher.
void append_hand_over_value(Output& output, const char* name, void (*make_fresh)(wchar_t*),
                            bool (*has_valid_form)(const wchar_t*)) {
    const wchar_t* value = get_environment_variable(name);
    wchar_t fresh[fresh_value_capacity];
    if (value == nullptr) {
        make_fresh(fresh);
        set_environment_variable(name, fresh);
        value = fresh;
    } else if (!has_valid_form(value)) {
        abnormal_stop();
    }
    append_value(output, value);
}

void make_random_value(wchar_t* text) {
    make_random_tag(draw_random_seed(), text);
}

void make_time_us_value(wchar_t* text) {
    format_time_us(read_system_time(), text);
}

void make_time_value(wchar_t* text) {
    // The system time counts from 1601: never negative.
    text[0] = L'\0';
    append_decimal(text, fresh_value_capacity, static_cast<uint64_t>(read_system_time()));
}

// Writes "{PROGRAM}" at the output's end through a nested expansion with the
// room left.
// @return the written text's length; the output's length is not moved yet.
size_t expand_program_at_end(Output& output) {
    Output program{output.end(), output.room(), 0, output.options, false};
    expand(program, L"{PROGRAM}");
    return wcslen(output.end());
}

// Appends `folder` of the shell; false when the shell cannot name it. In an
// environment-first expansion the logon environment's `variable` names it
// when it holds an absolute path shorter than MAX_PATH: the same folder,
// without loading the shell's code (and the window system's below it) into
// the process.
bool append_shell_folder(Output& output, int folder, const char* variable) {
    if (output.options.folders == ShellFolders::environment_first) {
        const wchar_t* value = get_environment_variable(variable);
        // Within the shell's own bound, so that a value too long takes the
        // shell's way instead of ending the launcher.
        if (value != nullptr && is_absolute_path(value) && wcslen(value) < MAX_PATH) {
            append_value(output, value);
            output.took_environment = true;
            return true;
        }
    }
    wchar_t path[MAX_PATH];
    if (SHGetFolderPathW(nullptr, folder, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK)
        return false;
    append_value(output, path);
    return true;
}

// Each variable appends its value at the output's end; false only where the
// expansion is to fail.

// In a target directory template, the extraction base where one is set
// takes the place of {TEMP} and {CACHE_DIR}; a setting value gets the
// folders themselves.
// @return whether it was appended.
bool append_extract_base(Output& output) {
    if (output.options.setting_value)
        return false;
    const wchar_t* base = read_extract_base();
    if (base == nullptr)
        return false;
    append_value(output, base);
    return true;
}

bool append_temp(Output& output) {
    if (append_extract_base(output))
        return true;
    size_t room = output.room();
    DWORD size = room > MAXDWORD ? MAXDWORD : static_cast<DWORD>(room);
    // The system clears the room when the folder does not fit; whatever the
    // call did, the output must stay terminated within its room.
    GetTempPathW(size, output.end());
    size_t appended = wcsnlen(output.end(), size);
    end_output_at(output, output.length + (appended < size ? appended : 0));
    return true;
}

bool append_program(Output& output) {
    if (launcher_argv == nullptr || launcher_argc < 1 || launcher_argv[0] == nullptr)
        abnormal_stop();
    append_value(output, launcher_argv[0]);
    return true;
}

bool append_program_base(Output& output) {
    const wchar_t* appended = output.end();
    size_t length = expand_program_at_end(output);
    if (length >= 4 && equals_ignoring_ascii_case(appended + length - 4, L".exe"))
        length -= 4;
    end_output_at(output, output.length + length);
    return true;
}

bool append_program_dir(Output& output) {
    const wchar_t* appended = output.end();
    size_t length = expand_program_at_end(output);
    for (size_t i = length; i > 0; --i) {
        if (appended[i - 1] == L'\\') {
            length = i - 1;
            break;
        }
    }
    end_output_at(output, output.length + length);
    return true;
}

bool append_pid(Output& output) {
    const wchar_t* parent = get_environment_variable("MORVEL_ONEFILE_PARENT");
    if (parent == nullptr) {
        wchar_t own[fresh_value_capacity] = {};
        append_decimal(own, fresh_value_capacity, GetCurrentProcessId());
        append_value(output, own);
        return true;
    }
    // Only the ASCII digits that a parent instance writes; other scripts'
    // digits would name a directory the parent never made.
    for (const wchar_t* unit = parent; *unit != L'\0'; ++unit) {
        if (*unit < L'0' || *unit > L'9')
            abnormal_stop();
    }
    append_value(output, parent);
    return true;
}

bool append_home(Output& output) {
    return append_shell_folder(output, CSIDL_PROFILE, "USERPROFILE");
}

bool append_cache_dir(Output& output) {
    if (append_extract_base(output))
        return true;
    return append_shell_folder(output, CSIDL_LOCAL_APPDATA, "LOCALAPPDATA");
}

bool append_company(Output& output) {
    append_value(output, onefile_company_name);
    return true;
}

bool append_product(Output& output) {
    append_value(output, onefile_product_name);
    return true;
}

bool append_version(Output& output) {
    append_value(output, onefile_version);
    return true;
}

bool append_file_version(Output& output) {
    append_value(output, onefile_file_version);
    return true;
}

bool append_product_version(Output& output) {
    append_value(output, onefile_product_version);
    return true;
}

bool append_payload_id(Output& output) {
    append_value(output, onefile_payload_id);
    return true;
}

bool append_target_dir(Output& output) {
    append_value(output, target_directory_path);
    return true;
}

bool append_random(Output& output) {
    append_hand_over_value(output, "MORVEL_ONEFILE_RANDOM", make_random_value, is_random_tag);
    return true;
}

bool append_time_us(Output& output) {
    append_hand_over_value(output, "MORVEL_ONEFILE_TIME_US", make_time_us_value, is_time_us);
    return true;
}

bool append_time(Output& output) {
    append_hand_over_value(output, "MORVEL_ONEFILE_START", make_time_value, is_time);
    return true;
}

// Appends the value of `variable`; false where the expansion is to fail.
bool append_variable(Output& output, TemplateVariable variable) {
    switch (variable) {
    case TemplateVariable::temp:
        return append_temp(output);
    case TemplateVariable::program:
        return append_program(output);
    case TemplateVariable::program_base:
        return append_program_base(output);
    case TemplateVariable::program_dir:
        return append_program_dir(output);
    case TemplateVariable::pid:
        return append_pid(output);
    case TemplateVariable::home:
        return append_home(output);
    case TemplateVariable::cache_dir:
        return append_cache_dir(output);
    case TemplateVariable::company:
        return append_company(output);
    case TemplateVariable::product:
        return append_product(output);
    case TemplateVariable::version:
        return append_version(output);
    case TemplateVariable::file_version:
        return append_file_version(output);
    case TemplateVariable::product_version:
        return append_product_version(output);
    case TemplateVariable::random:
        return append_random(output);
    case TemplateVariable::time_us:
        return append_time_us(output);
    case TemplateVariable::time:
        return append_time(output);
    case TemplateVariable::payload_id:
        return append_payload_id(output);
    case TemplateVariable::target_dir:
        return append_target_dir(output);
    }
    return false;
}

// The expansion itself into `out`, whose text it makes empty first.
bool expand(Output& out, const wchar_t* template_text) {
    end_output_at(out, 0);

    wchar_t name[name_capacity];
    size_t name_length = 0;
    bool in_name = false;
    // A name too long for the buffer can match no variable.
    bool name_too_long = false;

    for (const wchar_t* unit = template_text; *unit != L'\0'; ++unit) {
        // In a setting value a doubled brace outside a reference is the
        // brace itself.
        bool doubled_brace = out.options.setting_value && !in_name &&
                             (*unit == L'{' || *unit == L'}') && unit[1] == *unit;
        if (doubled_brace) {
            if (out.room() <= 1)
                return false;
            out.text[out.length] = *unit++;
            end_output_at(out, out.length + 1);
        } else if (*unit == L'{') {
            in_name = true;
            name_length = 0;
            name_too_long = false;
        } else if (in_name && *unit == L'}') {
            in_name = false;
            name[name_length] = L'\0';
            const TemplateVariableInfo* variable =
                name_too_long ? nullptr : find_template_variable(name, name_length);
            bool allowed =
                variable != nullptr && (out.options.setting_value ? variable->in_setting_value
                                                                  : variable->in_target_template);
            if (!allowed || !append_variable(out, variable->variable))
                return false;
            if (variable->strips_trailing_backslashes)
                strip_trailing_backslashes(out);
        } else if (in_name) {
            if (name_length < name_capacity - 1)
                name[name_length++] = *unit;
            else
                name_too_long = true;
        } else {
            // A literal, "}" outside a reference included.
            if (out.room() <= 1)
                return false;
            out.text[out.length] = *unit;
            end_output_at(out, out.length + 1);
        }
    }
    // A name still open at the end is dropped with the text after its "{".
    return true;
}

} // namespace

bool expand_path_template(wchar_t* output, const wchar_t* template_text, size_t capacity,
                          ExpansionOptions options, bool* took_environment) {
    assert(capacity > 0);
    Output out{output, capacity, 0, options, false};
    bool expanded = expand(out, template_text);
    if (took_environment != nullptr)
        *took_environment = out.took_environment;
    return expanded;
}

bool expand_setting_value(wchar_t* output, const wchar_t* text, size_t capacity) {
    ExpansionOptions options;
    options.setting_value = true;
    return expand_path_template(output, text, capacity, options);
}

void format_time_us(int64_t system_time, wchar_t text[time_us_text_capacity]) {
    text[0] = L'\0';
    append_decimal(text, time_us_text_capacity, static_cast<uint64_t>(system_time / 10 % 1000000),
                   6);
}

void make_target_directory_absolute() {
    wchar_t full_path[target_directory_capacity];
    DWORD length =
        GetFullPathNameW(target_directory_path, target_directory_capacity, full_path, nullptr);
    if (length == 0 || length >= target_directory_capacity)
        abnormal_stop();
    copy_text(target_directory_path, target_directory_capacity, full_path);
}
