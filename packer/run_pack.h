// One pack from start to end: list and check the entries, write the payload
// array, fill the stub's build settings, write the image and put the launcher
// in place.
#pragma once

#include "packer/pack_request.h"

#include <cstdint>

// What a pack made, for the summary line.
struct PackSummary {
    std::string output_path;
    bool given_payload = false;
    uint64_t entries = 0;
    uint64_t input_bytes = 0; // the entries' file bytes
    uint64_t payload_bytes = 0;
    uint64_t exe_bytes = 0;
};

// Builds the launcher that `request` asks for. On failure nothing is left
// behind: neither the output nor any temporary file.
// @throws PackError describing the first failure.
PackSummary run_pack(const PackRequest& request);
