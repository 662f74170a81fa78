// The build settings of one launcher: the settings block of the stub's
// section ".onefile", filled with the settings and the payload's length; and
// the same for the program runner's block.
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

// The part of a settings section before its payload array, with each value
// of `values` in its slot and `payload_size` as the array's length.
// @param section the section ".onefile" (a block of layout 2) of `image`, an
//        image that onefile-pack carries ("the launcher stub")
// @throws PackError for a value that is not valid UTF-8 or does not fit its
//         slot, and for a block without a slot for each value or otherwise
//         damaged.
std::string fill_settings_values(std::string_view section, const std::vector<SettingValue>& values,
                                 uint64_t payload_size, const std::string& image);

// The list settings as the stub's slots hold them
// (format/settings_block_layout.h): each item followed by a zero.
std::string encode_program_arguments(const LauncherSettings& settings);
std::string encode_program_environment(const LauncherSettings& settings);

// The part of the stub's settings section before the payload array, with
// every setting of `settings` in its slot and `payload_size` as the array's
// length (fill_settings_values).
// @param stub_section the stub's section ".onefile" (a block of layout 2)
// @throws PackError for a setting that is not valid UTF-8 or does not fit its
//         slot, and for a block that is not the stub's (a damaged stub).
std::string fill_settings_block(std::string_view stub_section, const LauncherSettings& settings,
                                uint64_t payload_size);
