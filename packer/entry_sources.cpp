#include "packer/entry_sources.h"

#include "format/unicode_text.h"
#include "packer/inspect_text.h"

std::string entry_sources_data(const std::vector<PackEntry>& entries) {
    std::string data;
    for (const PackEntry& entry : entries) {
        std::string name;
        // Skipping the entry drops name and directory together, so the pairs stay in step.
        if (entry.dll_directory.empty() || !utf16_to_utf8(entry.name, name))
            continue;
        data += name + '\0' + entry.dll_directory + '\0';
    }
    return data;
}

std::map<std::u16string, std::string> read_entry_sources(std::string_view data) {
    std::map<std::u16string, std::string> sources;
    for (;;) {
        size_t name_end = data.find('\0');
        // The guard matters: npos + 1 wraps to 0 and would search from the start again.
        size_t directory_end = name_end == data.npos ? data.npos : data.find('\0', name_end + 1);
        if (directory_end == data.npos)
            return sources;
        std::u16string name;
        // A bad name loses only its own pair; for a repeated name the later directory wins.
        if (utf8_to_utf16(data.substr(0, name_end), name))
            sources[name] = std::string(data.substr(name_end + 1, directory_end - name_end - 1));
        data.remove_prefix(directory_end + 1);
    }
}
