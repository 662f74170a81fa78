#include "base/environment.h"

#include "base/error_reporting.h"

#include <windows.h>

#include <cstdlib>
#include <cwchar>

namespace {

constexpr DWORD value_capacity = 32768;
constexpr size_t name_capacity = 40;

// Every read lands here first; the caller gets a heap copy of its own.
wchar_t value_buffer[value_capacity];
// The widened form of the name in use.
wchar_t name_buffer[name_capacity];

// Widens the ASCII `name` into name_buffer, one character to one code unit.
// A name that does not fit, or a character that does not convert to exactly
// one code unit, stops the launcher.
const wchar_t* widen_name(const char* name) {
    size_t length = 0;
    for (; name[length] != '\0'; ++length) {
        if (length >= name_capacity - 1)
            abnormal_stop();
        wchar_t unit = 0;
        if (mbtowc(&unit, &name[length], 1) != 1)
            abnormal_stop();
        name_buffer[length] = unit;
    }
    name_buffer[length] = L'\0';
    return name_buffer;
}

} // namespace

wchar_t* get_environment_variable_wide(const wchar_t* name) {
    DWORD length = GetEnvironmentVariableW(name, value_buffer, value_capacity);
    if (length == 0 || length >= value_capacity)
        return nullptr;
    // A copy that cannot be made must not read as absent: the per-run values
    // would then be drawn afresh and name a different directory.
    auto* copy = static_cast<wchar_t*>(malloc((length + 1) * sizeof(wchar_t)));
    if (copy == nullptr)
        abnormal_stop();
    wmemcpy(copy, value_buffer, length + 1);
    return copy;
}

wchar_t* get_environment_variable(const char* name) {
    return get_environment_variable_wide(widen_name(name));
}

void set_environment_variable(const char* name, const wchar_t* value) {
    SetEnvironmentVariableW(widen_name(name), value);
}

void unset_environment_variable(const char* name) {
    SetEnvironmentVariableW(widen_name(name), nullptr);
}
