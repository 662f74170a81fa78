// Reading a payload array through the launcher's reader (payload_stream.h) in
// the requests the launcher's entry loop makes, writing nothing: each name two
// bytes at a time up to its zero code unit, then the 8-byte size, then the
// content in pieces of at most 32768 bytes. No Win32 declarations: the fuzzer
// runs it natively, the replay test under Wine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// The budget that the fuzz targets and the replay test give a walk: more
// than two laps of the reader's smallest ring (payload_min_history and two
// blocks), and few enough bytes to keep an input fast.
constexpr uint64_t payload_walk_budget = 3 << 20;

// Called after every served request with exactly the requested bytes, in a
// heap block of that size (so that a sanitizer sees any write past it).
using PayloadBytesSink = std::function<void(const unsigned char* bytes, size_t count)>;

struct PayloadWalk {
    size_t entries = 0;              // entries read whole
    uint64_t stream_bytes = 0;       // entry stream bytes read, end marker included
    bool reached_end_marker = false; // false: stopped at the budget
};

// Opens the reader over `array` of `length` bytes and reads entries up to the
// end marker. A request that would take the bytes read past `budget` is not
// made: the walk stops there. The reader is closed either way. Failures go
// through the stops (base/stop_calls.h), and a name longer than 1023 code units is
// an abnormal stop, as in the entry loop.
PayloadWalk walk_payload_entries(const unsigned char* array, uint64_t length, uint64_t budget,
                                 const PayloadBytesSink& sink);
