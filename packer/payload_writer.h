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

// How the entry stream is compressed.
struct CompressionSettings {
    int level = 19; // Zstandard level, 1 to 22
    // Nonzero: long-distance matching with a window of 2^long_window_log
    // bytes (10 to 27); 0: the level's own window for the payload's size.
    int long_window_log = 0;
    // Compression workers beside the caller's thread (0: none, everything
    // on the caller's thread).
    int threads = 0;
};

// The frame window (log 2) that `settings` give an entry stream of
// `content_size` bytes: the level's own, as the library picks it for that
// size, or the one --long asked for, shrunk to what a stream of that size can
// use; never above 2^27.
unsigned frame_window_log(const CompressionSettings& settings, uint64_t content_size);

// Writes to `path` the payload array holding `entries` in their order: the
// magic, one Zstandard frame (window as frame_window_log says, with the
// content checksum) whose content is the entry stream, the zero fill and the
// length marker. File contents are streamed through the compressor, never
// held whole. With workers, the entry stream is cut into jobs whose size
// follows from the stream's size and the window alone, so for any count of
// workers from 1 up the frame is the same.
// @return the array's total length.
// @throws PackError when a file cannot be read or changed its size since it
//         was listed, or when `path` cannot be written.
uint64_t write_payload_file(const std::vector<PackEntry>& entries, const std::string& path,
                            const CompressionSettings& settings,
                            const PayloadProgressFunction& progress = nullptr);
