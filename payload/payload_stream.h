// The payload stream: the payload's one Zstandard frame decoded on demand
// through a 131072-byte output window, so that memory use does not grow with
// the payload. One stream per process, in static storage.
//
// How to use: open_payload_stream() once; read_payload_bytes() for exactly the
// bytes wanted, as often as needed (each request is served whole or the
// launcher stops with the decode error); close_payload_stream() after the end
// marker. Every failure ends the process through the stops of
// base/stop_calls.h.
//
// This code uses no Win32 declarations; open_payload_stream() alone, in
// payload_stream_image.cpp, needs the image's build settings.
#pragma once

#include "base/stop_calls.h"

#include <cstdint>

#include <zstd.h>

constexpr size_t payload_window_capacity = 131072;

struct PayloadStream {
    // Over the payload array after the magic; only the decoder advances it.
    ZSTD_inBuffer input;
    // Over the output window. Between refills: size = bytes of the last
    // refill, pos = bytes already handed out.
    ZSTD_outBuffer output;
    ZSTD_DCtx* context;
    // How a failure of the stream ends: the program's stop table, or a table
    // of the decoding thread's own while it has a writer to wait for
    // (payload/extraction.cpp). Owned, like the whole stream, by the thread
    // that reads it.
    const StopCalls* stops;
    // The last refill filled the whole window: the decoder may hold more
    // output even with its input consumed, so the next request that finds
    // the window empty refills again. Kept across requests, so that a frame
    // that ends the input is served to its last byte however it is asked for.
    bool window_filled;
};

extern PayloadStream payload_stream;

// Opens the stream over the image's payload array (onefile_payload).
void open_payload_stream();
// Opens the stream over `array` of `length` bytes: checks the magic (the
// header error stop), allocates the window and the context (the memory error
// stop). open_payload_stream() calls this with the image's
// constants; tests call it with arrays of their own.
void open_payload_stream_over(const unsigned char* array, uint64_t length);
// Copies the next `count` bytes of the entry stream to `destination`
// (at least `count` bytes). Returns only when all are delivered.
void read_payload_bytes(void* destination, uint64_t count);
// Releases the context, then the window. The stream is unusable afterwards.
void close_payload_stream();
