#include "packer/resources_section.h"

#include "format/little_endian.h"
#include "format/pe_layout.h"
#include "packer/resources_icon.h"
#include "packer/resources_version.h"

#include <algorithm>
#include <cassert>

namespace {

constexpr uint32_t language_us_english = 0x409;

// IMAGE_RESOURCE_DIRECTORY with `id_entries` id entries to follow:
// characteristics, time stamp, version and named entries all zero.
void append_table_header(std::string& bytes, size_t id_entries) {
    bytes.append(12, '\0');
    append_le(bytes, 0, 2);
    append_le(bytes, id_entries, 2);
}

void append_table_entry(std::string& bytes, uint32_t id, uint32_t offset) {
    append_le(bytes, id, 4);
    append_le(bytes, offset, 4);
}

void pad_to_8(std::string& bytes) {
    while (bytes.size() % 8 != 0)
        bytes.push_back('\0');
}

} // namespace

std::vector<ResourceEntry> launcher_resources(const LauncherSettings& settings,
                                              const std::string& original_filename,
                                              const std::string& manifest,
                                              const std::string& icon_file) {
    std::vector<ResourceEntry> entries;
    IconResources icons = icon_resources(icon_file, 1);
    // Images are numbered from 1, so three images become icons 1, 2 and 3. Icon 1 and group 1 do
    // not clash, because the type is part of a resource's identity.
    for (size_t i = 0; i < icons.images.size(); ++i)
        entries.push_back({resource_type_icon, static_cast<uint16_t>(1 + i), icons.images[i]});
    entries.push_back({resource_type_icon_group, 1, icons.group});
    entries.push_back({resource_type_version, 1, version_resource(settings, original_filename)});
    entries.push_back({resource_type_manifest, 1, manifest});
    return entries;
}

std::string resource_section(std::vector<ResourceEntry> entries, uint32_t section_rva) {
    // The format wants ids ascending in each table. The sort also puts entries of one type side by
    // side, which the collection of types and the loop over the id tables below both rely on.
    std::sort(entries.begin(), entries.end(), [](const ResourceEntry& a, const ResourceEntry& b) {
        return a.type != b.type ? a.type < b.type : a.id < b.id;
    });
    std::vector<uint16_t> types;
    for (const ResourceEntry& entry : entries) {
        if (types.empty() || types.back() != entry.type)
            types.push_back(entry.type);
    }

    // Where each part starts: the root table, one id table per type, one
    // language table per entry, the data entries, the data.
    uint32_t at = pe_resource_table_header_size +
                  pe_resource_table_entry_size * static_cast<uint32_t>(types.size());
    // With one icon there are four types with one entry each: the root takes 16 + 4 * 8 = 48
    // bytes, the id tables start at 48, 72, 96 and 120, the language tables at 144, the data
    // entries at 240 and the data at 304.
    std::vector<uint32_t> id_tables;
    for (uint16_t type : types) {
        id_tables.push_back(at);
        size_t ids = std::count_if(entries.begin(), entries.end(),
                                   [type](const ResourceEntry& e) { return e.type == type; });
        at += pe_resource_table_header_size +
              pe_resource_table_entry_size * static_cast<uint32_t>(ids);
    }
    uint32_t language_tables = at;
    uint32_t data_entries =
        language_tables + (pe_resource_table_header_size + pe_resource_table_entry_size) *
                              static_cast<uint32_t>(entries.size());
    uint32_t data =
        data_entries + pe_resource_data_entry_size * static_cast<uint32_t>(entries.size());

    std::string section;
    append_table_header(section, types.size());
    for (size_t i = 0; i < types.size(); ++i)
        append_table_entry(section, types[i], pe_resource_points_to_table | id_tables[i]);
    // `entry` is not reset between types: it runs once through the sorted list, and each type
    // takes the run that starts where the last one ended.
    for (size_t entry = 0, t = 0; t < types.size(); ++t) {
        assert(section.size() == id_tables[t]);
        size_t first = entry;
        while (entry < entries.size() && entries[entry].type == types[t])
            ++entry;
        append_table_header(section, entry - first);
        // `i` counts over the whole list, not within the type, since the language tables stand in
        // list order. In the example above, entry 2 has its table at 144 + 2 * 24 = 192.
        for (size_t i = first; i < entry; ++i)
            append_table_entry(
                section, entries[i].id,
                pe_resource_points_to_table |
                    (language_tables + static_cast<uint32_t>(i) * (pe_resource_table_header_size +
                                                                   pe_resource_table_entry_size)));
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        append_table_header(section, 1);
        // Without the table flag the offset leads to a data entry, which ends the descent.
        append_table_entry(section, language_us_english,
                           data_entries + pe_resource_data_entry_size * static_cast<uint32_t>(i));
    }
    uint32_t data_at = data;
    for (const ResourceEntry& entry : entries) {
        // Must round exactly as pad_to_8 does below, or the addresses miss the data. A piece of
        // 1001 bytes at 304 ends at 1305, so the next starts at 1312; the recorded size stays
        // 1001.
        data_at = (data_at + 7) & ~uint32_t{7};
        append_le(section, section_rva + data_at, 4);
        append_le(section, entry.data.size(), 4);
        append_le(section, 0, 8); // code page, reserved
        data_at += static_cast<uint32_t>(entry.data.size());
    }
    for (const ResourceEntry& entry : entries) {
        pad_to_8(section);
        section += entry.data;
    }
    return section;
}
