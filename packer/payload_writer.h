// Writing the payload array of a list of entries to a file.
#pragma once

#include "packer/source_tree.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// How far the writing of a payload has come.
struct PayloadProgress {
    uint64_t entries_done = 0; // entries whose bytes are all in the compressor
    uint64_t entries_total = 0;
    // Bytes of the entry stream (headers and contents) compressed so far, of
    // all, and the compressed bytes made from them. With workers, input given
    // to the compressor waits a while before it counts here.
    uint64_t stream_compressed = 0;
    uint64_t stream_total = 0;
    uint64_t output_done = 0;
};

// Called after each call of the compressor, many times a second.
using PayloadProgressFunction = std::function<void(const PayloadProgress&)>;

// Writes to `path` the payload array holding `entries` in their order: the
// magic, one Zstandard frame (at `level`, window at most 2^27 bytes, with the
// content checksum) whose content is the entry stream, the zero fill and the
// length marker. File contents are streamed through the compressor, never
// held whole. `threads` compression workers run beside the caller's thread
// (0: none, everything on the caller's thread); for any count from 1 up the
// frame is the same.
// @return the array's total length.
// @throws PackError when a file cannot be read or changed its size since it
//         was listed, or when `path` cannot be written.
uint64_t write_payload_file(const std::vector<PackEntry>& entries, const std::string& path,
                            int level, int threads,
                            const PayloadProgressFunction& progress = nullptr);
