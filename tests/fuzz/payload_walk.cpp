#include "tests/fuzz/payload_walk.h"

#include "base/stop_calls.h"
#include "format/payload_format.h"
#include "payload/payload_stream.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

constexpr size_t content_piece_size = 32768;
// What a request finds in its buffer where the reader wrote nothing.
constexpr unsigned char unwritten_byte = 0xA5;

struct Walker {
    uint64_t budget;
    const PayloadBytesSink& sink;
    PayloadWalk walk;
    std::unique_ptr<unsigned char[]> bytes;

    // Serves one request into a fresh block of exactly `count` bytes.
    // @return false when the request would pass the budget.
    bool read(size_t count) {
        if (count > budget - walk.stream_bytes)
            return false;
        bytes.reset(new unsigned char[count]);
        memset(bytes.get(), unwritten_byte, count);
        read_payload_bytes(bytes.get(), count);
        walk.stream_bytes += count;
        if (sink)
            sink(bytes.get(), count);
        return true;
    }
};

// @return true at the end marker, false at the budget.
bool read_entries(Walker& walker) {
    for (;;) {
        size_t units = 0;
        for (;;) {
            if (!walker.read(2))
                return false;
            if (walker.bytes[0] == 0 && walker.bytes[1] == 0)
                break;
            if (units == entry_name_max_units)
                stop_abnormally();
            ++units;
        }
        if (units == 0)
            return true;

        if (!walker.read(8))
            return false;
        uint64_t remaining = 0;
        for (size_t i = 8; i > 0; --i)
            remaining = remaining << 8 | walker.bytes[i - 1];
        while (remaining > 0) {
            size_t piece = static_cast<size_t>(std::min<uint64_t>(remaining, content_piece_size));
            if (!walker.read(piece))
                return false;
            remaining -= piece;
        }
        ++walker.walk.entries;
    }
}

} // namespace

PayloadWalk walk_payload_entries(const unsigned char* array, uint64_t length, uint64_t budget,
                                 const PayloadBytesSink& sink) {
    open_payload_stream_over(array, length);
    Walker walker{budget, sink, {}, nullptr};
    walker.walk.reached_end_marker = read_entries(walker);
    close_payload_stream();
    return walker.walk;
}
