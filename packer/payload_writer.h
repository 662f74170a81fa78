// Writing the payload array of a list of entries to a file.
#pragma once

#include "packer/source_tree.h"

#include <cstdint>
#include <string>
#include <vector>

// Writes to `path` the payload array holding `entries` in their order: the
// magic, one Zstandard frame (at `level`, window at most 2^27 bytes) whose
// content is the entry stream, the zero fill and the length marker. File
// contents are streamed through the compressor, never held whole.
// @return the array's total length.
// @throws PackError when a file cannot be read or changed its size since it
//         was listed, or when `path` cannot be written.
uint64_t write_payload_file(const std::vector<PackEntry>& entries, const std::string& path,
                            int level);
