#include "tests/fuzz/payload_check.h"

#include "format/payload_format.h"
#include "payload/payload_stream.h"
#include "tests/fuzz/fuzz_stops.h"
#include "tests/fuzz/payload_walk.h"

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr uint64_t walk_budget = payload_walk_budget;
// The largest request of the walk.
constexpr uint64_t largest_request = 32768;

void require(bool condition, const char* what) {
    if (condition)
        return;
    std::fprintf(stderr, "payload check: %s\n", what);
    std::abort();
}

struct ReferenceDecode {
    // The decoder's output up to its first error or the end of its input or
    // of the frame, or up to the limit asked for (then `complete` is false).
    std::vector<unsigned char> bytes;
    bool complete = true;
    // The frame was decoded to its end.
    bool frame_end = false;
};

// What the decoder makes of the frame at the start of `frame` (the array
// after the magic), block by block into one straight buffer, no ring: each
// block's bytes count once the block is decoded whole, the last block's
// once the checksum after it matched; decoded as far as `limit` bytes. No
// bytes for what the reader refuses from the header: no frame, a skippable
// one, a window above the limit.
ReferenceDecode decode_reference(const unsigned char* frame, size_t size, uint64_t limit) {
    ReferenceDecode reference;
    ZSTD_frameHeader header;
    if (ZSTD_getFrameHeader(&header, frame, size) != 0 || header.frameType != ZSTD_frame ||
        header.windowSize > uint64_t{1} << payload_max_window_log)
        return reference;
    ZSTD_DCtx* context = ZSTD_createDCtx();
    require(context != nullptr, "no decoder context");
    ZSTD_decompressBegin(context);
    // Room for every block up to the limit, allocated once: the decoder
    // keeps pointers into it.
    std::vector<unsigned char> out(limit + header.blockSizeMax + payload_block_slack);
    size_t kept = 0, made = 0;
    for (;;) {
        if (kept >= limit) {
            reference.complete = false;
            break;
        }
        size_t need = ZSTD_nextSrcSizeToDecompress(context);
        if (need == 0) {
            reference.frame_end = true;
            break;
        }
        if (need > size)
            break;
        ZSTD_nextInputType_e next = ZSTD_nextInputType(context);
        bool block = next == ZSTDnit_block || next == ZSTDnit_lastBlock;
        size_t result = ZSTD_decompressContinue(context, block ? out.data() + kept : nullptr,
                                                block ? out.size() - kept : 0, frame, need);
        if (ZSTD_isError(result))
            break;
        frame += need;
        size -= need;
        if (block)
            made = result;
        if (made > 0 && ZSTD_nextInputType(context) != ZSTDnit_checksum) {
            kept += made;
            made = 0;
        }
    }
    ZSTD_freeDCtx(context);
    out.resize(kept);
    reference.bytes = std::move(out);
    return reference;
}

// Whether the frame of `frame_size` bytes at `frame` holds a compressed block
// of no bytes.
bool has_empty_compressed_block(const unsigned char* frame, size_t frame_size) {
    size_t at = ZSTD_frameHeaderSize(frame, frame_size);
    if (ZSTD_isError(at))
        return false;
    constexpr size_t block_header_size = 3;
    constexpr unsigned raw = 0, rle = 1, compressed = 2;
    while (at + block_header_size <= frame_size) {
        uint32_t header = frame[at] | frame[at + 1] << 8 | uint32_t{frame[at + 2]} << 16;
        unsigned type = header >> 1 & 3;
        size_t bytes = header >> 3;
        if (type == compressed && bytes == 0)
            return true;
        at += block_header_size + (type == rle ? 1 : type == raw || type == compressed ? bytes : 0);
        if (header & 1)
            break;
    }
    return false;
}

// A frame decoded to its end gives the library's one-call decoding. Not
// compared, as the one-call decoding refuses them where decoding block by
// block, as streaming does, accepts them:
// - a frame whose declared content size differs from its blocks' (block by
//   block, the size is checked at a last block that holds bytes, not at an
//   empty one);
// - a frame with a compressed block of no bytes (block by block, that is an
//   empty block).
void check_reference_against_whole_decode(const unsigned char* frame, size_t size,
                                          const ReferenceDecode& reference) {
    if (!reference.frame_end)
        return;
    unsigned long long declared = ZSTD_getFrameContentSize(frame, size);
    if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != reference.bytes.size())
        return;
    size_t frame_size = ZSTD_findFrameCompressedSize(frame, size);
    require(!ZSTD_isError(frame_size), "a decoded frame without a size");
    if (has_empty_compressed_block(frame, frame_size))
        return;
    std::vector<unsigned char> whole(reference.bytes.size() + 1);
    size_t result = ZSTD_decompress(whole.data(), whole.size(), frame, frame_size);
    require(!ZSTD_isError(result) && result == reference.bytes.size() &&
                std::equal(reference.bytes.begin(), reference.bytes.end(), whole.begin()),
            "the reference differs from the library's whole decoding");
}

// beyond_reference: the parse needed bytes past what was decoded; the walk
// cannot have ended there.
enum class WalkEnd { end_marker, name_too_long, stream_too_short, budget, beyond_reference };

struct ReferenceParse {
    WalkEnd end;
    uint64_t stream_bytes; // read before the end
};

// The walk's requests over the reference's bytes.
ReferenceParse parse_reference(const ReferenceDecode& reference) {
    const std::vector<unsigned char>& bytes = reference.bytes;
    uint64_t position = 0;
    // Whether a request for `count` more bytes cannot be served, and why.
    auto refuse = [&](uint64_t count, WalkEnd* end) {
        if (count > walk_budget - position)
            *end = WalkEnd::budget;
        else if (count > bytes.size() - position)
            *end = reference.complete ? WalkEnd::stream_too_short : WalkEnd::beyond_reference;
        else
            return false;
        return true;
    };
    WalkEnd end;
    for (;;) {
        size_t units = 0;
        for (;;) {
            if (refuse(2, &end))
                return {end, position};
            bool zero = bytes[position] == 0 && bytes[position + 1] == 0;
            position += 2;
            if (zero)
                break;
            if (units == entry_name_max_units)
                return {WalkEnd::name_too_long, position};
            ++units;
        }
        if (units == 0)
            return {WalkEnd::end_marker, position};
        if (refuse(8, &end))
            return {end, position};
        uint64_t remaining = 0;
        for (size_t i = 8; i > 0; --i)
            remaining = remaining << 8 | bytes[position + i - 1];
        position += 8;
        while (remaining > 0) {
            uint64_t piece = std::min(remaining, largest_request);
            if (refuse(piece, &end))
                return {end, position};
            position += piece;
            remaining -= piece;
        }
    }
}

bool has_magic(const uint8_t* data, size_t size) {
    return size >= payload_magic_size && std::memcmp(data, payload_magic, payload_magic_size) == 0;
}

} // namespace

void check_payload_array(const uint8_t* data, size_t size) {
    if (!has_magic(data, size)) {
        bool header_error = false;
        try {
            open_payload_stream_over(data, size);
        } catch (const LauncherStop& stop) {
            header_error = stop.kind == StopKind::header_error;
        }
        require(header_error, "an array without the magic was opened");
        return;
    }

    std::vector<unsigned char> served;
    auto keep_served = [&](const unsigned char* bytes, size_t count) {
        served.insert(served.end(), bytes, bytes + count);
    };
    WalkEnd end;
    try {
        PayloadWalk walk = walk_payload_entries(data, size, walk_budget, keep_served);
        require(walk.stream_bytes == served.size(), "the walk miscounted its bytes");
        end = walk.reached_end_marker ? WalkEnd::end_marker : WalkEnd::budget;
    } catch (const LauncherStop& stop) {
        close_payload_stream();
        require(stop.kind == StopKind::decode_error || stop.kind == StopKind::abnormal_stop,
                "a stop other than the decode error or an abnormal stop");
        end = stop.kind == StopKind::decode_error ? WalkEnd::stream_too_short
                                                  : WalkEnd::name_too_long;
    }

    // Decoded as far as the walk's next request could reach.
    ReferenceDecode reference = decode_reference(
        data + payload_magic_size, size - payload_magic_size, served.size() + largest_request);
    check_reference_against_whole_decode(data + payload_magic_size, size - payload_magic_size,
                                         reference);
    require(served.size() <= reference.bytes.size(), "served bytes the decoder never made");
    require(std::equal(served.begin(), served.end(), reference.bytes.begin()),
            "served bytes differ from the decoder's");
    ReferenceParse expected = parse_reference(reference);
    require(end == expected.end, "the walk ended otherwise than the reference parse");
    require(served.size() == expected.stream_bytes,
            "the walk read another amount than the reference parse");
}
