// What a pack made: the orchestrator (run_pack.h) fills it, the progress
// display (pack_progress.h) turns it into the summary line.
#pragma once

#include <cstdint>
#include <string>

struct PackSummary {
    std::string output_path;
    bool given_payload = false;
    uint64_t entries = 0;
    uint64_t input_bytes = 0; // the entries' file bytes
    uint64_t payload_bytes = 0;
    uint64_t exe_bytes = 0;
};
