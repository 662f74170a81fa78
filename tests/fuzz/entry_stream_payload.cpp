#include "tests/fuzz/entry_stream_payload.h"

#include "format/entry_stream.h"

#include <zstd.h>

#include <cstdlib>

namespace {

constexpr size_t pad_limit = 3 * 131072;

} // namespace

std::string payload_from_entry_stream(const uint8_t* data, size_t size) {
    size_t pad = 0;
    // Bytes missing from a short input count as zero; 01 00 06 gives 393217, hence one byte of
    // padding.
    for (size_t i = 0; i < 3 && i < size; ++i)
        pad |= size_t{data[i]} << (8 * i);
    std::string stream;
    append_entry(stream, u"pad", std::string(pad % pad_limit, '\0'));
    if (size > 3)
        stream.append(reinterpret_cast<const char*>(data) + 3, size - 3);

    std::string frame(ZSTD_compressBound(stream.size()), '\0');
    size_t frame_size = ZSTD_compress(frame.data(), frame.size(), stream.data(), stream.size(), 1);
    if (ZSTD_isError(frame_size))
        std::abort();
    frame.resize(frame_size);
    return make_payload_array(frame);
}
