#include "tests/host/payload_parse.h"

#include "format/little_endian.h"

#include <zstd.h>

#include <memory>

namespace {

bool decompress(const std::string& frame, std::string& content) {
    std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> context(ZSTD_createDCtx(), ZSTD_freeDCtx);
    std::vector<char> buffer(ZSTD_DStreamOutSize());
    ZSTD_inBuffer input = {frame.data(), frame.size(), 0};
    size_t result = 1;
    // A result of 0 means the frame is fully decoded and flushed; other non-error values ask for
    // another round.
    while (result != 0) {
        ZSTD_outBuffer output = {buffer.data(), buffer.size(), 0};
        result = ZSTD_decompressStream(context.get(), &output, &input);
        if (ZSTD_isError(result))
            return false;
        content.append(buffer.data(), output.pos);
        // All input is used and nothing came out, so the frame is cut short; without this exit the
        // loop would never end.
        if (result != 0 && input.pos == input.size && output.pos == 0)
            return false;
    }
    return input.pos == input.size;
}

bool split_entries(const std::string& stream, std::vector<ParsedEntry>& entries,
                   std::string& fault) {
    size_t at = 0;
    for (;;) {
        std::u16string name;
        for (;;) {
            if (at + 2 > stream.size()) {
                fault = "entry stream ends inside a name";
                return false;
            }
            // The casts to unsigned char keep bytes from 0x80 up from sign-extending into the
            // other half of the unit.
            char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(stream[at]) |
                                                  static_cast<unsigned char>(stream[at + 1]) << 8);
            at += 2;
            if (unit == 0)
                break;
            name.push_back(unit);
        }
        // An empty name is the end marker, so the shortest valid stream is two zero bytes.
        if (name.empty()) {
            if (at != stream.size())
                fault = "bytes after the end marker";
            return at == stream.size();
        }
        // The first test keeps the read in bounds and the subtraction from wrapping. Comparing
        // with the bytes left, not adding size to at, means a huge size cannot overflow.
        if (at + 8 > stream.size() || get_le64(stream, at) > stream.size() - at - 8) {
            fault = "entry size beyond the entry stream";
            return false;
        }
        uint64_t size = get_le64(stream, at);
        at += 8;
        entries.push_back({name, stream.substr(at, static_cast<size_t>(size))});
        at += static_cast<size_t>(size);
    }
}

} // namespace

ParsedPayload parse_payload(const std::string& array) {
    ParsedPayload payload;
    if (array.size() < 3 + 8 || array.compare(0, 3, "MRV") != 0 || array.size() % 8 != 0) {
        payload.fault = "no magic, or a length that is not a multiple of 8";
        return payload;
    }
    size_t marker = array.size() - 8;
    if (get_le64(array, marker) != marker) {
        payload.fault = "length marker does not hold its own offset";
        return payload;
    }
    size_t frame_size = ZSTD_findFrameCompressedSize(array.data() + 3, marker - 3);
    // For example, an 18-byte frame ends at 21, three zeros fill up to 24, and the marker at 24
    // holds 24. The search may run into the marker's own bytes, hence the comparison with marker.
    if (ZSTD_isError(frame_size) || marker - 3 - frame_size >= 8 ||
        array.find_first_not_of('\0', 3 + frame_size) < marker) {
        payload.fault = "not one frame followed by a zero fill of less than 8 bytes";
        return payload;
    }
    payload.frame_size = frame_size;
    // Frame header (RFC 8878): magic, descriptor, then the window descriptor
    // unless the frame is a single segment.
    unsigned char descriptor = static_cast<unsigned char>(array[3 + 4]);
    payload.single_segment = (descriptor & 0x20) != 0;
    if (!payload.single_segment) {
        unsigned char window = static_cast<unsigned char>(array[3 + 5]);
        // The high five bits are an exponent and the low three add eighths: 0x59 gives 2 MiB plus
        // one eighth, 2359296 bytes.
        uint64_t base = uint64_t{1} << (10 + (window >> 3));
        payload.window_size = base + base / 8 * (window & 7);
    }
    std::string stream;
    if (!decompress(array.substr(3, frame_size), stream)) {
        payload.fault = "frame does not decompress with default parameters";
        return payload;
    }
    payload.valid = split_entries(stream, payload.entries, payload.fault);
    return payload;
}
