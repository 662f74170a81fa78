#include "packer/pack_error.h"

#include "format/unicode_text.h"

#include <cstdio>
#include <cstring>

std::string with_system_error(const std::string& what, int error_number) {
    return what + ": " + std::strerror(error_number);
}

std::string shown_path(std::string_view path) {
    std::string shown = "'";
    while (!path.empty()) {
        size_t length = utf8_sequence_length(path);
        unsigned char first = static_cast<unsigned char>(path[0]);
        // Length 0 means no valid sequence starts here; that byte is escaped alone and the scan
        // resumes after it. A line feed becomes \x0A.
        if (length == 0 || first < 0x20 || first == 0x7F) {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02X", first);
            shown += escape;
            length = 1;
        } else {
            shown.append(path.substr(0, length));
        }
        path.remove_prefix(length);
    }
    return shown + "'";
}
