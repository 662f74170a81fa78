#include "sweep/run_directory_names.h"

#include "base/build_settings.h"
#include "format/template_variables.h"
#include "paths/random_tag.h"

#include <windows.h>

#include <cwchar>

namespace {

// The most digits of each number: a 32-bit process id, the 64-bit system
// time of {TIME}; {TIME_US} has six.
constexpr size_t pid_digits_most = 10;
constexpr size_t time_digits_most = 19;
constexpr size_t time_us_digits = 6;
// Steps of the matching's backtracking: enough for any shape a template
// makes, a bound for one that would take long.
constexpr int match_step_budget = 100000;

bool is_separator(wchar_t unit) {
    return unit == L'\\' || unit == L'/';
}

// The value of a variable that is the same for every run of a build, or
// nullptr for one whose value is no fixed part of a name.
const wchar_t* constant_value(TemplateVariable variable) {
    switch (variable) {
    case TemplateVariable::company:
        return onefile_company_name;
    case TemplateVariable::product:
        return onefile_product_name;
    case TemplateVariable::version:
        return onefile_version;
    case TemplateVariable::file_version:
        return onefile_file_version;
    case TemplateVariable::product_version:
        return onefile_product_version;
    case TemplateVariable::payload_id:
        return onefile_payload_id;
    default:
        return nullptr;
    }
}

bool add_piece(RunNameShape& shape, RunNamePieceKind kind, const wchar_t* text, size_t length) {
    if (kind == RunNamePieceKind::literal && length == 0)
        return true;
    if (kind == RunNamePieceKind::literal && shape.count > 0 &&
        shape.pieces[shape.count - 1].kind == RunNamePieceKind::literal &&
        shape.pieces[shape.count - 1].text + shape.pieces[shape.count - 1].length == text) {
        shape.pieces[shape.count - 1].length += length;
        return true;
    }
    if (shape.count == run_name_piece_capacity)
        return false;
    shape.pieces[shape.count++] = {kind, text, length};
    return true;
}

// Adds the piece of the variable named by `length` code units at `name`;
// `per_run` tells whether it is a per-run one.
bool add_variable(RunNameShape& shape, const wchar_t* name, size_t length, bool& per_run) {
    const TemplateVariableInfo* info = find_template_variable(name, length);
    if (info == nullptr || !info->in_target_template)
        return false;
    per_run = info->per_run;
    switch (info->variable) {
    case TemplateVariable::pid:
        shape.has_pid = true;
        return add_piece(shape, RunNamePieceKind::pid, nullptr, 0);
    case TemplateVariable::time:
        return add_piece(shape, RunNamePieceKind::time, nullptr, 0);
    case TemplateVariable::time_us:
        return add_piece(shape, RunNamePieceKind::time_us, nullptr, 0);
    case TemplateVariable::random:
        return add_piece(shape, RunNamePieceKind::random, nullptr, 0);
    default:
        break;
    }
    const wchar_t* value = constant_value(info->variable);
    if (value == nullptr)
        return false;
    for (const wchar_t* unit = value; *unit != L'\0'; ++unit)
        if (is_separator(*unit))
            return false;
    return add_piece(shape, RunNamePieceKind::literal, value, wcslen(value));
}

bool same_ignoring_case(wchar_t left, wchar_t right) {
    return left == right || CompareStringOrdinal(&left, 1, &right, 1, TRUE) == CSTR_EQUAL;
}

bool is_digit(wchar_t unit) {
    return unit >= L'0' && unit <= L'9';
}

struct Matcher {
    const RunNameShape& shape;
    const wchar_t* name;
    size_t length;
    int steps;
    // The first {PID}'s digits, which every later {PID} repeats.
    const wchar_t* pid_text;
    size_t pid_length;
};

bool match_from(Matcher& matcher, size_t piece, size_t at);

// Tries every count of digits from `least` to `most` at `at` for the piece.
bool match_digits(Matcher& matcher, size_t piece, size_t at, size_t least, size_t most,
                  bool is_pid) {
    size_t available = 0;
    while (at + available < matcher.length && available < most &&
           is_digit(matcher.name[at + available]))
        ++available;
    if (is_pid && matcher.pid_text != nullptr) {
        if (matcher.pid_length > available ||
            wmemcmp(matcher.pid_text, matcher.name + at, matcher.pid_length) != 0)
            return false;
        return match_from(matcher, piece + 1, at + matcher.pid_length);
    }
    for (size_t count = available; count >= least && count > 0; --count) {
        if (is_pid) {
            matcher.pid_text = matcher.name + at;
            matcher.pid_length = count;
        }
        if (match_from(matcher, piece + 1, at + count))
            return true;
        if (is_pid)
            matcher.pid_text = nullptr;
    }
    return false;
}

bool match_from(Matcher& matcher, size_t piece, size_t at) {
    if (++matcher.steps > match_step_budget)
        return false;
    if (piece == matcher.shape.count)
        return at == matcher.length;
    const RunNamePiece& current = matcher.shape.pieces[piece];
    switch (current.kind) {
    case RunNamePieceKind::literal:
        if (matcher.length - at < current.length)
            return false;
        for (size_t i = 0; i < current.length; ++i)
            if (!same_ignoring_case(current.text[i], matcher.name[at + i]))
                return false;
        return match_from(matcher, piece + 1, at + current.length);
    case RunNamePieceKind::pid:
        return match_digits(matcher, piece, at, 1, pid_digits_most, true);
    case RunNamePieceKind::time:
        return match_digits(matcher, piece, at, 1, time_digits_most, false);
    case RunNamePieceKind::time_us:
        return match_digits(matcher, piece, at, time_us_digits, time_us_digits, false);
    case RunNamePieceKind::random:
        if (matcher.length - at < static_cast<size_t>(random_tag_length))
            return false;
        for (int i = 0; i < random_tag_length; ++i)
            if (!is_base64url_unit(static_cast<uint32_t>(matcher.name[at + i])))
                return false;
        return match_from(matcher, piece + 1, at + random_tag_length);
    }
    return false;
}

} // namespace

bool read_run_name_shape(const wchar_t* template_text, RunNameShape& shape) {
    // Where the last component starts: after the last separator outside a
    // reference. A reference still open at the end is dropped with its text,
    // as the expansion drops it.
    const wchar_t* component = template_text;
    bool in_name = false;
    for (const wchar_t* unit = template_text; *unit != L'\0'; ++unit) {
        if (*unit == L'{')
            in_name = true;
        else if (in_name && *unit == L'}')
            in_name = false;
        else if (!in_name && is_separator(*unit))
            component = unit + 1;
    }

    shape.count = 0;
    shape.has_pid = false;
    bool per_run = false;
    const wchar_t* name = nullptr;
    for (const wchar_t* unit = component; *unit != L'\0'; ++unit) {
        if (*unit == L'{') {
            // A second "{" starts the name afresh, as in the expansion.
            name = unit + 1;
        } else if (name != nullptr && *unit == L'}') {
            bool variable_per_run = false;
            if (!add_variable(shape, name, static_cast<size_t>(unit - name), variable_per_run))
                return false;
            per_run = per_run || variable_per_run;
            name = nullptr;
        } else if (name == nullptr) {
            if (!add_piece(shape, RunNamePieceKind::literal, unit, 1))
                return false;
        }
    }
    return per_run;
}

RunNameMatch match_run_name(const RunNameShape& shape, const wchar_t* name, size_t length) {
    Matcher matcher{shape, name, length, 0, nullptr, 0};
    RunNameMatch match = {};
    match.matches = match_from(matcher, 0, 0);
    if (match.matches && matcher.pid_text != nullptr) {
        uint64_t pid = 0;
        for (size_t i = 0; i < matcher.pid_length; ++i)
            pid = pid * 10 + static_cast<uint64_t>(matcher.pid_text[i] - L'0');
        if (pid > 0xFFFFFFFFu)
            match.matches = false;
        match.pid = static_cast<uint32_t>(pid);
    }
    return match;
}
