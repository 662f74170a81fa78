// The payload container format, shared by the launcher, the packer and the
// inspection tool. No platform declarations: this compiles anywhere.
//
// Payload array (little-endian, nothing aligned but the length marker):
//   "MRV" | one Zstandard frame (window at most 2^27 bytes) | zero fill up to
//   the next multiple of 8 | u64 length marker = its own offset.
// Entry stream (the frame's content):
//   entries, each: name as UTF-16LE code units + one zero unit | u64 size |
//   size content bytes; then the end marker: one zero code unit.
// Names are relative paths with "\" as the only separator, at most 1023 code
// units, no empty, "." or ".." component. The first entry is the application
// module.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr unsigned char payload_magic[3] = {'M', 'R', 'V'};
constexpr size_t payload_magic_size = 3;
constexpr size_t payload_length_marker_size = 8;
constexpr size_t payload_alignment = 8;
// The largest frame window a decoder with default parameters accepts.
constexpr unsigned payload_max_window_log = 27;
// Longest entry name, in code units, without its terminator.
constexpr size_t entry_name_max_units = 1023;
// Longest joined path (target directory, backslash, name), in code units.
constexpr size_t entry_path_max_units = 4095;
