// The build settings of one launcher: the settings block of the stub's
// section ".onefile", filled with the settings and the payload's length, and
// the values that follow the payload; and the same for the program runner's
// block.
//
// The block's layout is format/settings_block_layout.h.
#pragma once

#include "packer/pack_request.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One value for a slot of a settings block: the slot's key, the value as
// UTF-8 and what messages call it ("company name").
struct SettingValue {
    const char* key;
    const std::string* value;
    const char* label;
};

// A filled settings section but for its payload array: the block before the
// array, and the bytes after it (the values of a block of layout 3, from the
// array's end on: zeros up to an 8-byte boundary, then each value and its
// terminating zero; empty for layout 2).
struct FilledSettings {
    std::string block;
    std::string values;
};

// The settings section with each value of `values` in its record and
// `payload_size` as the payload array's length: in layout 2 in the record's
// slot, in layout 3 after the array, where the record's offset points.
// @param section the section ".onefile" (a block of layout 2 or 3) of
//        `image`, an image that onefile-pack carries ("the launcher stub")
// @throws PackError for a value that is not valid UTF-8 or longer than its
//         capacity, for values past 4 GiB, and for a block without a record
//         for each value or otherwise damaged.
FilledSettings fill_settings_values(std::string_view section,
                                    const std::vector<SettingValue>& values, uint64_t payload_size,
                                    const std::string& image);

// The list settings as the stub's slots hold them
// (format/settings_block_layout.h): each item followed by a zero.
std::string encode_program_arguments(const LauncherSettings& settings);
std::string encode_program_environment(const LauncherSettings& settings);

// The stub's settings section but for the payload array, with every setting
// of `settings` and `payload_size` as the array's length
// (fill_settings_values).
// @param stub_section the stub's section ".onefile" (a block of layout 3)
// @throws PackError for a setting that is not valid UTF-8 or longer than its
//         capacity, and for a block that is not the stub's (a damaged stub).
FilledSettings fill_settings_block(std::string_view stub_section, const LauncherSettings& settings,
                                   uint64_t payload_size);
