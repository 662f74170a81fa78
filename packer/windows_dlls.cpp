/*
 * Decides whether a DLL belongs to Windows, by the prefix of its name or by a set parsed from the
 * embedded list.
 */
#include "packer/windows_dlls.h"

#include <algorithm>
#include <set>
#include <string>

namespace {

// Changes only A to Z, so the result does not depend on the locale.
std::string lower_ascii(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    return lower;
}

// The names of the list, lowercase: one a line, "#" to the line's end
// ignored, blanks around a name too.
std::set<std::string, std::less<>> read_system_dlls() {
    std::set<std::string, std::less<>> names;
    std::string_view text = embedded_windows_system_dlls();
    while (!text.empty()) {
        std::string_view line = text.substr(0, text.find('\n'));
        // The added 1 skips the newline; std::min covers a last line without one.
        text.remove_prefix(std::min(text.size(), line.size() + 1));
        line = line.substr(0, line.find('#'));
        size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string_view::npos)
            continue;
        // Turns "  Foo.dll  # note" into "Foo.dll", the comment being cut off already.
        line = line.substr(first, line.find_last_not_of(" \t\r") + 1 - first);
        names.insert(lower_ascii(line));
    }
    return names;
}

} // namespace

bool is_windows_dll(std::string_view name) {
    // Parsed at the first call and kept for later ones.
    static const std::set<std::string, std::less<>> system_dlls = read_system_dlls();
    std::string lower = lower_ascii(name);
    return lower.rfind("api-ms-win-", 0) == 0 || lower.rfind("ext-ms-", 0) == 0 ||
           system_dlls.count(lower) != 0;
}
