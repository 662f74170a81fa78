// The build settings of one launcher: the settings block of the stub's
// section ".onefile", filled with the settings and the payload's length.
//
// The block at the section's start describes the rest (all integers
// little-endian, offsets from the section's start):
//   +0   8 bytes  signature: "ONEFILE" and the layout version
//   +8   u64      offset of the payload array (a multiple of 8)
//   +16  u64      the payload array's length (the symbol onefile_payload_size)
//   +24  u32      number of settings, N
//   +28  u32      zero
//   +32  N records: key offset, key length in bytes (ASCII, no terminator),
//        value offset, value length in UTF-16 code units (the value is
//        followed by a zero code unit); in layout 2 also the value's
//        capacity in code units, the terminating zero included
// then the keys, the values (the symbols onefile_target_template and so on,
// each aligned 2) and the payload array (onefile_payload), which ends the
// section. Layout 1 was written by an assembler at pack time; layout 2 is the
// stub's (launcher/stub/stub_settings.s), filled in place.
#pragma once

#include "packer/pack_request.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr char settings_section_name[] = ".onefile";
constexpr char settings_block_signature[7] = {'O', 'N', 'E', 'F', 'I', 'L', 'E'};
constexpr unsigned char settings_block_layout = 2;
constexpr size_t settings_block_header_size = 32;

// The size of a record in a block of `layout` (1 or 2).
constexpr size_t settings_record_size(unsigned layout) {
    return layout == 1 ? 16 : 20;
}

// The part of the stub's settings section before the payload array, with
// every setting of `settings` in its slot and `payload_size` as the array's
// length.
// @param stub_section the stub's section ".onefile" (a block of layout 2)
// @throws PackError for a setting that is not valid UTF-8 or does not fit its
//         slot, and for a block that is not the stub's (a damaged stub).
std::string fill_settings_block(std::string_view stub_section, const LauncherSettings& settings,
                                uint64_t payload_size);
