// The build settings of one launcher: the settings block of the stub's
// section ".onefile", filled with the settings and the payload's length.
//
// The block's layout is payload/format/settings_block_layout.h.
#pragma once

#include "packer/pack_request.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The part of the stub's settings section before the payload array, with
// every setting of `settings` in its slot and `payload_size` as the array's
// length.
// @param stub_section the stub's section ".onefile" (a block of layout 2)
// @throws PackError for a setting that is not valid UTF-8 or does not fit its
//         slot, and for a block that is not the stub's (a damaged stub).
std::string fill_settings_block(std::string_view stub_section, const LauncherSettings& settings,
                                uint64_t payload_size);
