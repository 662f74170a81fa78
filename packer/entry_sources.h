// Where the payload's DLLs taken from --dll-dir came from, carried in the
// launcher as a data resource (written only when there is one), so that
// --list can show it. The data: for each such entry its name and then the
// directory as the command line gave it, each as UTF-8 followed by a NUL.
#pragma once

#include "packer/source_tree.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

constexpr uint16_t resource_type_data = 10; // RT_RCDATA
constexpr uint16_t resource_id_entry_sources = 1;

// The resource's data for `entries`; empty when no entry has a DLL directory.
std::string entry_sources_data(const std::vector<PackEntry>& entries);

// The pairs of `data` (untrusted): entry name to directory. A name that is
// not UTF-8 and a name without its directory are left out.
std::map<std::u16string, std::string> read_entry_sources(std::string_view data);
