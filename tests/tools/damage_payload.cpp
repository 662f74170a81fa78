// onefile-damage-payload: test inputs for the payload's integrity checks.
//
//   onefile-damage-payload noise FILE SIZE
//       writes SIZE bytes that do not compress, so that a packer stores them
//       in raw blocks
//   onefile-damage-payload flip ARRAY checksum|raw
//       inverts one byte of the frame in the payload array ARRAY: the last
//       byte of the frame's content checksum, or the middle byte of the first
//       raw block (entry content that only the checksum can show damaged)
#include <zstd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "onefile-damage-payload: %s\n", message.c_str());
    std::exit(1);
}

unsigned char byte_at(const std::string& bytes, size_t offset) {
    if (offset >= bytes.size())
        fail("the frame ends inside its header or a block");
    return static_cast<unsigned char>(bytes[offset]);
}

// The offset of the middle byte of the first raw block of the frame that
// starts at `frame` (RFC 8878 frame and block headers).
size_t raw_block_middle(const std::string& array, size_t frame) {
    unsigned char descriptor = byte_at(array, frame + 4);
    bool single_segment = descriptor & 0x20;
    const size_t dictionary_sizes[] = {0, 1, 2, 4};
    const size_t content_sizes[] = {single_segment ? 1u : 0u, 2, 4, 8};
    size_t at = frame + 5 + (single_segment ? 0 : 1) + dictionary_sizes[descriptor & 3] +
                content_sizes[descriptor >> 6];
    for (;;) {
        uint32_t header = byte_at(array, at) | byte_at(array, at + 1) << 8 |
                          static_cast<uint32_t>(byte_at(array, at + 2)) << 16;
        uint32_t type = (header >> 1) & 3, size = header >> 3;
        at += 3;
        if (type == 0 && size > 0)
            return at + size / 2;
        if (header & 1)
            fail("the frame has no raw block");
        at += type == 1 ? 1 : size;
    }
}

} // namespace

int main(int argc, char** argv) {
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "noise" && argc == 4) {
        std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
        uint64_t x = 0x9E3779B97F4A7C15u;
        for (unsigned long long i = 0, size = std::stoull(argv[3]); i < size; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            out.put(static_cast<char>(x >> 24));
        }
        if (!out)
            fail(std::string("cannot write ") + argv[2]);
        return 0;
    }
    if (command != "flip" || argc != 4)
        fail("usage: noise FILE SIZE | flip ARRAY checksum|raw");
    std::string array;
    {
        std::ifstream in(argv[2], std::ios::binary);
        if (!in)
            fail(std::string("cannot read ") + argv[2]);
        array.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const size_t frame = 3;
    if (array.size() < frame)
        fail("not a payload array");
    size_t frame_size = ZSTD_findFrameCompressedSize(array.data() + frame, array.size() - frame);
    if (ZSTD_isError(frame_size))
        fail("no frame after the magic");
    std::string where = argv[3];
    size_t offset = 0;
    if (where == "checksum") {
        if ((byte_at(array, frame + 4) & 0x04) == 0)
            fail("the frame has no content checksum");
        offset = frame + frame_size - 1;
    } else if (where == "raw") {
        offset = raw_block_middle(array, frame);
    } else {
        fail("flip wants checksum or raw");
    }
    array[offset] = static_cast<char>(~array[offset]);
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(array.data(), static_cast<std::streamsize>(array.size()));
    if (!out)
        fail(std::string("cannot write ") + argv[2]);
    return 0;
}
