// The resource section of one launcher (".rsrc"), written by the packer: its
// application manifest, its icons and icon group, and its version resource,
// all in US English (language 0x409), each under the id 1 (the icons 1 to n).
#pragma once

#include "packer/pack_request.h"

#include <cstdint>
#include <string>
#include <vector>

constexpr uint16_t resource_type_icon = 3;
constexpr uint16_t resource_type_icon_group = 14;
constexpr uint16_t resource_type_version = 16;
constexpr uint16_t resource_type_manifest = 24;

struct ResourceEntry {
    uint16_t type = 0;
    uint16_t id = 0;
    std::string data;
};

// A launcher's resources: the icons of `icon_file` (checked by
// read_icon_file), their group, the version resource of `settings` and
// `original_filename` (version_resource), and `manifest` as it stands.
// @throws PackError as version_resource does.
std::vector<ResourceEntry> launcher_resources(const LauncherSettings& settings,
                                              const std::string& original_filename,
                                              const std::string& manifest,
                                              const std::string& icon_file);

// The section's bytes when it is loaded at `section_rva`: the directory
// tables (types, then ids, in ascending order, one language each; no time
// stamps), the data entries, then the data, each piece aligned to 8.
// @param entries no two with the same type and id
std::string resource_section(std::vector<ResourceEntry> entries, uint32_t section_rva);
