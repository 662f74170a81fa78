// The variables of a path template, one table for the launcher, which expands
// them (paths/template_expansion.cpp), and the packer, which accepts only
// templates that the launcher can expand (packer/settings_checks.cpp). The
// same variables, but for the per-run ones, and {TARGET_DIR} serve the
// values of the program's arguments and environment. No platform code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

enum class TemplateVariable {
    temp,
    program,
    program_base,
    program_dir,
    pid,
    home,
    cache_dir,
    company,
    product,
    version,
    file_version,
    product_version,
    random,
    time_us,
    time,
    payload_id,
    target_dir,
};

struct TemplateVariableInfo {
    TemplateVariable variable;
    // Upper-case ASCII; references match it with ASCII case ignored.
    const char* name;
    // Its value differs from one run to the next.
    bool per_run;
    // Trailing backslashes are removed from its value (the folder variables).
    bool strips_trailing_backslashes;
    // Which texts may name it: a target directory template, a setting value
    // (an argument or environment value of the program), or both. The
    // per-run variables make the target directory's name and have no value
    // left once it is named; {TARGET_DIR} is what a template names.
    bool in_target_template;
    bool in_setting_value;
};

constexpr TemplateVariableInfo template_variables[] = {
    {TemplateVariable::temp, "TEMP", false, true, true, true},
    {TemplateVariable::program, "PROGRAM", false, false, true, true},
    {TemplateVariable::program_base, "PROGRAM_BASE", false, false, true, true},
    {TemplateVariable::program_dir, "PROGRAM_DIR", false, false, true, true},
    {TemplateVariable::pid, "PID", true, false, true, false},
    {TemplateVariable::home, "HOME", false, true, true, true},
    {TemplateVariable::cache_dir, "CACHE_DIR", false, true, true, true},
    {TemplateVariable::company, "COMPANY", false, false, true, true},
    {TemplateVariable::product, "PRODUCT", false, false, true, true},
    {TemplateVariable::version, "VERSION", false, false, true, true},
    {TemplateVariable::file_version, "FILE_VERSION", false, false, true, true},
    {TemplateVariable::product_version, "PRODUCT_VERSION", false, false, true, true},
    {TemplateVariable::random, "RANDOM", true, false, true, false},
    {TemplateVariable::time_us, "TIME_US", true, false, true, false},
    {TemplateVariable::time, "TIME", true, false, true, false},
    // The same for every run of one build, different for every other build.
    {TemplateVariable::payload_id, "PAYLOAD_ID", false, false, true, true},
    // The directory that the payload was extracted to, absolute.
    {TemplateVariable::target_dir, "TARGET_DIR", false, false, false, true},
};

// The variable that `length` code units at `name` refer to, ASCII case
// ignored (any other code unit matches only itself); nullptr for none.
template <class Unit>
const TemplateVariableInfo* find_template_variable(const Unit* name, size_t length) {
    auto lower = [](uint32_t unit) { return unit >= 'A' && unit <= 'Z' ? unit - 'A' + 'a' : unit; };
    for (const TemplateVariableInfo& info : template_variables) {
        size_t i = 0;
        for (; i < length && info.name[i] != '\0'; ++i) {
            // Units of any width compared by value: a UTF-8 byte as 0x80..0xFF.
            auto unit = static_cast<uint32_t>(static_cast<std::make_unsigned_t<Unit>>(name[i]));
            if (lower(unit) != lower(static_cast<unsigned char>(info.name[i])))
                break;
        }
        if (i == length && info.name[i] == '\0')
            return &info;
    }
    return nullptr;
}

// The 64 characters of base64url (RFC 4648, section 5), in value order: the
// alphabet of the {RANDOM} tag.
constexpr char base64url_alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Whether the code unit `unit` is one of base64url_alphabet.
constexpr bool is_base64url_unit(uint32_t unit) {
    for (const char* character = base64url_alphabet; *character != '\0'; ++character) {
        if (unit == static_cast<unsigned char>(*character))
            return true;
    }
    return false;
}
