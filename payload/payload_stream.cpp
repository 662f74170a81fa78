// The block-by-block decoding calls are in the library's static part.
#define ZSTD_STATIC_LINKING_ONLY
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

    PayloadStream& stream = payload_stream;
    stream = PayloadStream{};
    stream.stops = &stop_calls;
    // The fill and the length marker stay inside the input: the decoder
    // stops at the end of the frame and never asks for them.
    stream.input = array + payload_magic_size;
    stream.input_left = length - payload_magic_size;

    // A header that cannot be read, or that asks for more than the reader
    // takes, is reported at the first request, as the decoder would.
    ZSTD_frameHeader header;
    if (ZSTD_getFrameHeader(&header, stream.input, stream.input_left) == 0 &&
        header.frameType == ZSTD_frame &&
        header.windowSize <= uint64_t{1} << payload_max_window_log) {
        stream.block_room = header.blockSizeMax + payload_block_slack;
        stream.ring_size =
            std::max<uint64_t>(header.windowSize, payload_min_history) + 2 * stream.block_room;
        stream.ring = static_cast<unsigned char*>(malloc(stream.ring_size));
        if (stream.ring == nullptr)
            stop_with_memory_error();
    }
    stream.context = ZSTD_createDCtx();
    if (stream.context == nullptr)
        stop_with_memory_error();
    ZSTD_decompressBegin(stream.context);
}

namespace {

[[noreturn]] void stop_stream_with_decode_error() {
    payload_stream.stops->decode_error();
    std::abort();
}

// Hands the decoder its next `need` bytes of input, with `room` bytes of the
// ring at `destination` for what they make; returns the bytes made.
size_t decode_input(void* destination, size_t room, size_t need) {
    PayloadStream& stream = payload_stream;
    if (need > stream.input_left)
        stop_stream_with_decode_error();
    size_t made = ZSTD_decompressContinue(stream.context, destination, room, stream.input, need);
    if (ZSTD_isError(made))
        stop_stream_with_decode_error();
    stream.input += need;
    stream.input_left -= need;
    return made;
}

// Decodes the frame up to the end of its next block that makes bytes, and
// past the checksum if that block is the last; false at the frame's end.
bool decode_next_block() {
    PayloadStream& stream = payload_stream;
    if (stream.ring == nullptr)
        stop_stream_with_decode_error();
    uint64_t made = 0;
    for (;;) {
        if (stream.frame_ended)
            return false;
        size_t need = ZSTD_nextSrcSizeToDecompress(stream.context);
        ZSTD_nextInputType_e next = ZSTD_nextInputType(stream.context);
        if (need == 0) {
            stream.frame_ended = true;
            return false;
        }
        if (next == ZSTDnit_block || next == ZSTDnit_lastBlock) {
            uint64_t offset = stream.decoded - stream.lap_start;
            if (stream.ring_size - offset < stream.block_room) {
                stream.previous_lap_start = stream.lap_start;
                stream.lap_start = stream.decoded;
                offset = 0;
            }
            // The ring bytes about to be overwritten held the previous lap's
            // stream bytes from previous_lap_start + offset on.
            if (stream.before_overwrite != nullptr)
                stream.before_overwrite(std::min(stream.lap_start, stream.previous_lap_start +
                                                                       offset + stream.block_room));
            made = decode_input(stream.ring + offset, static_cast<size_t>(stream.block_room), need);
        } else {
            // A header or the checksum: nothing is written.
            decode_input(nullptr, 0, need);
        }
        if (made > 0 && ZSTD_nextInputType(stream.context) != ZSTDnit_checksum) {
            stream.decoded += made;
            if (stream.after_decode != nullptr)
                stream.after_decode();
            return true;
        }
    }
}

// Hands out the next `count` bytes of the entry stream, copied to `target`
// unless it is nullptr, decoding blocks as needed.
void take_payload_bytes(unsigned char* target, uint64_t count) {
    PayloadStream& stream = payload_stream;
    while (count > 0) {
        if (stream.read < stream.decoded) {
            // Decoding waits for the unread bytes, so they are in the current
            // lap.
            uint64_t piece = std::min(count, stream.decoded - stream.read);
            if (target != nullptr) {
                memcpy(target, stream.ring + (stream.read - stream.lap_start),
                       static_cast<size_t>(piece));
                target += piece;
            }
            stream.read += piece;
            count -= piece;
        } else if (!decode_next_block()) {
            // The frame ended before the request did.
            stop_stream_with_decode_error();
        }
    }
}

} // namespace

void read_payload_bytes(void* destination, uint64_t count) {
    take_payload_bytes(static_cast<unsigned char*>(destination), count);
}

void skip_payload_bytes(uint64_t count) {
    take_payload_bytes(nullptr, count);
}

void close_payload_stream() {
    ZSTD_freeDCtx(payload_stream.context);
    free(payload_stream.ring);
}

PayloadRingView payload_ring_view() {
    const PayloadStream& stream = payload_stream;
    return {stream.ring, stream.previous_lap_start, stream.lap_start, stream.decoded};
}

const unsigned char* payload_ring_bytes_at(const PayloadRingView& view, uint64_t position,
                                           uint64_t* count) {
    if (position >= view.lap_start) {
        *count = view.decoded - position;
        return view.ring + (position - view.lap_start);
    }
    *count = view.lap_start - position;
    return view.ring + (position - view.previous_lap_start);
}
