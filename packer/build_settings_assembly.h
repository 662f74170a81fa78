// The object that gives each launcher its build settings: a GNU assembler
// source defining the symbols of launcher/build_settings.h.
//
// Everything lies in one read-only section of its own, ".onefile", so that
// tools find it through the image's section table; the settings block at its
// start describes the rest (all integers little-endian, offsets from the
// section's start):
//   +0   8 bytes  signature: "ONEFILE" and the layout version 1
//   +8   u64      offset of the payload array (a multiple of 8)
//   +16  u64      the payload array's length (the symbol onefile_payload_size)
//   +24  u32      number of settings, N
//   +28  u32      zero
//   +32  N records of four u32: key offset, key length in bytes (ASCII, no
//        terminator), value offset, value length in UTF-16 code units (the
//        value is followed by a zero code unit)
// then the keys, the values (the symbols onefile_target_template and so on,
// each aligned 2) and the payload array (onefile_payload).
#pragma once

#include "packer/pack_request.h"

#include <cstddef>
#include <cstdint>
#include <string>

constexpr char settings_section_name[] = ".onefile";
constexpr char settings_block_signature[8] = {'O', 'N', 'E', 'F', 'I', 'L', 'E', 1};
constexpr size_t settings_block_header_size = 32;
constexpr size_t settings_record_size = 16;

// The assembler source: the settings block and the settings as above, and
// the payload array included with .incbin from `payload_path` (an absolute
// path), `payload_size` bytes long. All symbols are global and undecorated,
// as x86-64 Windows C names are.
// @throws PackError for a setting that is not valid UTF-8.
std::string build_settings_assembly(const std::string& payload_path, uint64_t payload_size,
                                    const LauncherSettings& settings);
