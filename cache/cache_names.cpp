#include "cache/cache_names.h"

#include "base/bounded_text.h"
#include "base/build_settings.h"
#include "base/error_reporting.h"
#include "format/cache_layout.h"
#include "format/template_variables.h"
#include "paths/random_tag.h"

#include <windows.h>

#include <cwchar>

wchar_t final_directory_path[cache_path_capacity];

namespace {

bool is_identity_digit(wchar_t unit) {
    return (unit >= L'0' && unit <= L'9') || (unit >= L'a' && unit <= L'f');
}

bool starts_with(const wchar_t* text, const wchar_t* start, size_t length) {
    return wcsncmp(text, start, length) == 0;
}

// Parses "<decimal process id>-<random tag>" to its end.
// @return false for anything else.
bool parse_run_tail(const wchar_t* text, uint32_t* process_id) {
    uint64_t id = 0;
    size_t digits = 0;
    // Ten digits at most keep id far below the 64-bit limit, so 4294967296 is refused as too large
    // instead of wrapping to 0; an eleventh digit fails the test for the dash.
    for (; text[digits] >= L'0' && text[digits] <= L'9' && digits < 10; ++digits)
        id = id * 10 + static_cast<uint64_t>(text[digits] - L'0');
    if (digits == 0 || id > UINT32_MAX || text[digits] != L'-')
        return false;
    const wchar_t* tag = text + digits + 1;
    if (wcslen(tag) != static_cast<size_t>(random_tag_length))
        return false;
    for (const wchar_t* unit = tag; *unit != L'\0'; ++unit) {
        if (!is_base64url_unit(static_cast<uint32_t>(*unit)))
            return false;
    }
    *process_id = static_cast<uint32_t>(id);
    return true;
}

} // namespace

const wchar_t* final_directory_name() {
    const wchar_t* separator = wcsrchr(final_directory_path, L'\\');
    return separator != nullptr ? separator + 1 : final_directory_path;
}

void make_run_path(wchar_t* path, const wchar_t* base, size_t base_length, const wchar_t* suffix) {
    wchar_t tail[32];
    wchar_t tag[random_tag_length + 1];
    make_random_tag(draw_random_seed(), tag);
    tail[0] = L'\0';
    append_decimal(tail, sizeof tail / sizeof tail[0], GetCurrentProcessId());
    append_code_unit(tail, sizeof tail / sizeof tail[0], L'-');
    append_text(tail, sizeof tail / sizeof tail[0], tag);
    if (base_length >= cache_path_capacity)
        abnormal_stop();
    wmemcpy(path, base, base_length);
    path[base_length] = L'\0';
    append_text(path, cache_path_capacity, suffix);
    append_text(path, cache_path_capacity, tail);
}

BesideName classify_beside_name(const wchar_t* name) {
    const BesideName unrelated = {BesideKind::unrelated, 0, 0};
    const wchar_t* own = final_directory_name();
    size_t identity_length = wcslen(onefile_payload_id);
    const wchar_t* identity = identity_length == 0 ? nullptr : wcsstr(own, onefile_payload_id);
    if (identity == nullptr)
        return unrelated;
    // With the identity 0a1b, the own name app-0a1b-x gives a prefix of 4 units and the suffix -x;
    // app-ffff-x is then another build with base_length 10.
    size_t prefix_length = static_cast<size_t>(identity - own);
    const wchar_t* suffix = identity + identity_length;
    size_t suffix_length = wcslen(suffix);

    if (!starts_with(name, own, prefix_length))
        return unrelated;
    const wchar_t* digits = name + prefix_length;
    // A name that ends early is refused here, because its terminator is no digit; nothing past it
    // is read.
    for (size_t i = 0; i < identity_length; ++i) {
        if (!is_identity_digit(digits[i]))
            return unrelated;
    }
    const wchar_t* rest = digits + identity_length;
    if (!starts_with(rest, suffix, suffix_length))
        return unrelated;
    rest += suffix_length;

    BesideName found = unrelated;
    found.base_length = static_cast<size_t>(rest - name);
    if (*rest == L'\0') {
        if (wcsncmp(digits, onefile_payload_id, identity_length) != 0)
            found.kind = BesideKind::other_build;
        return found;
    }
    const wchar_t partial[] = L"" ONEFILE_CACHE_PARTIAL_SUFFIX;
    const wchar_t aside[] = L"" ONEFILE_CACHE_REMOVE_SUFFIX;
    // The identity is not compared here, so leftovers of other builds count too. A malformed tail
    // leaves the kind unrelated.
    if (starts_with(rest, partial, wcslen(partial)) &&
        parse_run_tail(rest + wcslen(partial), &found.process_id))
        found.kind = BesideKind::partial;
    else if (starts_with(rest, aside, wcslen(aside)) &&
             parse_run_tail(rest + wcslen(aside), &found.process_id))
        found.kind = BesideKind::aside;
    return found;
}
