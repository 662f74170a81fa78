#include "base/bounded_text.h"

#include "base/stop_calls.h"

#include <cwchar>

namespace {

void append_at(wchar_t* buffer, size_t capacity, size_t length, const wchar_t* source) {
    size_t source_length = wcslen(source);
    if (length >= capacity || source_length > capacity - 1 - length)
        stop_abnormally();
    wmemcpy(buffer + length, source, source_length + 1);
}

} // namespace

void copy_text(wchar_t* buffer, size_t capacity, const wchar_t* source) {
    append_at(buffer, capacity, 0, source);
}

void append_text(wchar_t* buffer, size_t capacity, const wchar_t* source) {
    append_at(buffer, capacity, wcsnlen(buffer, capacity), source);
}

void append_code_unit(wchar_t* buffer, size_t capacity, wchar_t unit) {
    const wchar_t piece[2] = {unit, 0};
    append_at(buffer, capacity, wcsnlen(buffer, capacity), piece);
}

void append_decimal(wchar_t* buffer, size_t capacity, uint64_t value, size_t digits) {
    wchar_t text[24];
    wchar_t* start = text + 23;
    *start = L'\0';
    // 20 digits hold any value; more leading zeros than that fit no caller.
    if (digits > 20)
        stop_abnormally();
    for (size_t written = 0; value != 0 || written < digits; ++written) {
        *--start = static_cast<wchar_t>(L'0' + value % 10);
        value /= 10;
    }
    append_at(buffer, capacity, wcsnlen(buffer, capacity), start);
}
