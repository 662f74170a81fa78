#include "base/build_settings.h"

bool read_content_size(uint64_t* size) {
    uint64_t value = 0;
    const wchar_t* unit = onefile_content_size;
    for (; *unit >= L'0' && *unit <= L'9'; ++unit) {
        uint64_t digit = static_cast<uint64_t>(*unit - L'0');
        if (value > (UINT64_MAX - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    *size = value;
    return unit != onefile_content_size && *unit == L'\0';
}
