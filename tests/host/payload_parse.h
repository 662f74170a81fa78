// Reading payload arrays back in tests, written apart from the packer's own
// code so that a fault in one is not repeated in the other.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ParsedEntry {
    std::u16string name;
    std::string content;
};

struct ParsedPayload {
    bool valid = false; // every layer below was read without a fault
    std::string fault;  // what was wrong otherwise
    uint64_t frame_size = 0;
    // The frame header's window size (for a single-segment frame, 0: its
    // window is its content size).
    uint64_t window_size = 0;
    bool single_segment = false;
    std::vector<ParsedEntry> entries;
};

// Checks the array layout (magic, exactly one frame, zero fill below 8 bytes,
// length marker holding its own offset), decompresses the frame with default
// decoder parameters and splits the entry stream, which must end with the end
// marker and nothing after it.
ParsedPayload parse_payload(const std::string& array);
