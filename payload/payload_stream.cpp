#include "payload/payload_stream.h"

#include "base/stop_calls.h"
#include "format/payload_format.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

PayloadStream payload_stream;

void open_payload_stream_over(const unsigned char* array, uint64_t length) {
    // An array too short to hold the magic does not begin with it either.
    if (length < payload_magic_size)
        stop_with_header_error();
    for (size_t i = 0; i < payload_magic_size; ++i)
        if (array[i] != payload_magic[i])
            stop_with_header_error();

    payload_stream.stops = &stop_calls;
    void* window = malloc(payload_window_capacity);
    if (window == nullptr)
        stop_with_memory_error();
    ZSTD_DCtx* context = ZSTD_createDCtx();
    if (context == nullptr)
        stop_with_memory_error();

    // The fill and the length marker stay inside the input: the decoder stops
    // consuming at the end of the frame, and whatever it makes of the bytes
    // after it, no request past the entry stream is ever served.
    payload_stream.input = {array + payload_magic_size, length - payload_magic_size, 0};
    payload_stream.output = {window, 0, 0};
    payload_stream.context = context;
    payload_stream.window_filled = false;
}

namespace {

[[noreturn]] void stop_stream_with_decode_error() {
    payload_stream.stops->decode_error();
    std::abort();
}

} // namespace

// Decodes the next stretch of the frame into the whole window; the window's
// unread bytes are then exactly what this call produced, and window_filled
// says whether they fill it.
static void refill_payload_window() {
    ZSTD_outBuffer& output = payload_stream.output;
    output.pos = 0;
    output.size = payload_window_capacity;
    size_t result = ZSTD_decompressStream(payload_stream.context, &output, &payload_stream.input);
    if (ZSTD_isError(result))
        stop_stream_with_decode_error();
    payload_stream.window_filled = output.pos == payload_window_capacity;
    output.size = output.pos;
    output.pos = 0;
}

void read_payload_bytes(void* destination, uint64_t count) {
    if (count == 0)
        return;
    unsigned char* target = static_cast<unsigned char*>(destination);
    ZSTD_outBuffer& output = payload_stream.output;
    const ZSTD_inBuffer& input = payload_stream.input;
    while (count > 0) {
        if (output.pos < output.size) {
            size_t piece = static_cast<size_t>(std::min<uint64_t>(count, output.size - output.pos));
            memcpy(target, static_cast<const unsigned char*>(output.dst) + output.pos, piece);
            output.pos += piece;
            target += piece;
            count -= piece;
        } else if (input.pos < input.size || payload_stream.window_filled) {
            refill_payload_window();
        } else {
            // All input consumed and nothing left in the decoder: the entry
            // stream ended before the request did.
            stop_stream_with_decode_error();
        }
    }
}

void close_payload_stream() {
    ZSTD_freeDCtx(payload_stream.context);
    free(payload_stream.output.dst);
}
