// The payload stream: the payload's one Zstandard frame decoded on demand,
// block by block, into a ring that holds the frame's window, so that memory
// use does not grow with the payload. One stream per process, in static
// storage.
//
// How to use: open_payload_stream() once; read_payload_bytes() for exactly the
// bytes wanted, or skip_payload_bytes() for bytes that another thread takes
// from the ring, as often as needed (each request is served whole or the
// launcher stops with the decode error); close_payload_stream() after the end
// marker. Every failure ends the process through the stops of
// base/stop_calls.h.
//
// The ring. The decoder writes each block right after the one before it, and
// a block that might not fit before the ring's end starts a new lap at the
// ring's start (the library's own round-buffer rule), so the ring holds the
// stream bytes of the current lap and of the one before it. It is as large
// as the frame's window, but at least payload_min_history bytes, plus two
// blocks' room: the decoder's history is always whole, and a reader on
// another thread may stay that far behind. Such a reader tells the decoder
// where it stands through the stream's hooks (payload/extraction.cpp); a
// block's bytes are handed out only once the block is decoded whole, and the
// last block only once the frame's checksum matched.
//
// This code uses no Win32 declarations; open_payload_stream() alone, in
// payload_stream_image.cpp, needs the image's build settings.
#pragma once

#include "base/stop_calls.h"

#include <cstddef>
#include <cstdint>

#include <zstd.h>

// The least the ring holds behind the decoder, whatever the frame's window.
constexpr uint64_t payload_min_history = 1 << 20;
// The room given to the decoder past a block's largest output: it may write
// a few bytes past a block's end (the library's wild copies), never past
// the room it is given.
constexpr size_t payload_block_slack = 64;

// What a reader on another thread needs to find decoded bytes in the ring:
// a copy, made on the decoding thread (payload_ring_view).
struct PayloadRingView {
    const unsigned char* ring;
    // Stream positions (decoded bytes counted from the frame's start): where
    // the lap before the current one began, where the current one began, and
    // the end of what is decoded.
    uint64_t previous_lap_start, lap_start, decoded;
};

struct PayloadStream {
    // The frame's bytes not yet handed to the decoder: they lie in the
    // payload array, after the magic; only the decoder advances them.
    const unsigned char* input;
    uint64_t input_left;
    ZSTD_DCtx* context;
    // The ring and its size; nullptr when the frame's header already shows
    // that the frame cannot be read (no frame, a skippable one, a window
    // above the limit): the first request ends in the decode error.
    unsigned char* ring;
    uint64_t ring_size;
    // The room of each block's decoding: the frame's largest block and the
    // slack.
    uint64_t block_room;
    uint64_t previous_lap_start, lap_start, decoded;
    // The entry stream bytes handed out so far, read or skipped.
    uint64_t read;
    // The decoder has seen the frame's end.
    bool frame_ended;
    // How a failure of the stream ends: the program's stop table, or a table
    // of the decoding thread's own while it has a writer to wait for
    // (payload/extraction.cpp). Owned, like the whole stream, by the thread
    // that reads it.
    const StopCalls* stops;
    // Set while another thread takes bytes from the ring; both run on the
    // decoding thread. before_overwrite(position) returns once the other
    // thread needs no stream byte below `position` any more: the decoder is
    // about to overwrite the ring bytes that held them. after_decode() tells
    // it that the view (payload_ring_view) has changed.
    void (*before_overwrite)(uint64_t position);
    void (*after_decode)();
};

extern PayloadStream payload_stream;

// Opens the stream over the image's payload array (onefile_payload).
void open_payload_stream();
// Opens the stream over `array` of `length` bytes: checks the magic (the
// header error stop), reads the frame's header for the size of the ring,
// allocates the ring and the context (the memory error stop).
// open_payload_stream() calls this with the image's constants; tests call
// it with arrays of their own.
void open_payload_stream_over(const unsigned char* array, uint64_t length);
// Copies the next `count` bytes of the entry stream to `destination`
// (at least `count` bytes). Returns only when all are delivered.
void read_payload_bytes(void* destination, uint64_t count);
// Decodes the next `count` bytes of the entry stream without copying them
// anywhere: they begin at the stream position payload_stream.read had before
// the call, and another thread takes them from the ring.
void skip_payload_bytes(uint64_t count);
// Releases the context, then the ring. The stream is unusable afterwards.
void close_payload_stream();

// The ring as it stands, for another thread.
PayloadRingView payload_ring_view();
// The decoded bytes at stream `position` in `view`, contiguous: `*count` of
// them. `position` must lie at or after view.previous_lap_start and before
// view.decoded.
const unsigned char* payload_ring_bytes_at(const PayloadRingView& view, uint64_t position,
                                           uint64_t* count);
