// onefile-damage-payload: test inputs for the payload's integrity checks, and
// a program that cannot start.
//
//   onefile-damage-payload noise FILE SIZE
//       writes SIZE bytes that do not compress, so that a packer stores them
//       in raw blocks
//   onefile-damage-payload flip ARRAY checksum|raw
//       inverts one byte of the frame in the payload array ARRAY: the last
//       byte of the frame's content checksum, or the middle byte of the first
//       raw block (entry content that only the checksum can show damaged)
//   onefile-damage-payload unsized EXE COPY
//       writes COPY, the PE image EXE with a SizeOfImage of zero: headers
//       that the packer's checks accept and Windows refuses to start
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

std::string read_whole(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fail(std::string("cannot read ") + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_whole(const char* path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        fail(std::string("cannot write ") + path);
}

// The PE header's offset is at 0x3C; SizeOfImage lies 56 bytes into the
// optional header, which follows the signature and the 20-byte file header.
void unsize_image(std::string& image) {
    auto u32 = [&image](size_t at) {
        uint32_t value = 0;
        for (size_t i = 0; i < 4 && at + i < image.size(); ++i)
            value |= static_cast<uint32_t>(static_cast<unsigned char>(image[at + i])) << 8 * i;
        return value;
    };
    size_t header = u32(0x3C);
    size_t size_of_image = header + 4 + 20 + 56;
    if (image.compare(0, 2, "MZ") != 0 || image.size() < size_of_image + 4 ||
        image.compare(header, 4, std::string("PE\0\0", 4)) != 0)
        fail("not a PE image");
    image.replace(size_of_image, 4, 4, '\0');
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
    if (command == "unsized" && argc == 4) {
        std::string image = read_whole(argv[2]);
        unsize_image(image);
        write_whole(argv[3], image);
        return 0;
    }
    if (command != "flip" || argc != 4)
        fail("usage: noise FILE SIZE | flip ARRAY checksum|raw | unsized EXE COPY");
    std::string array = read_whole(argv[2]);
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
    write_whole(argv[2], array);
    return 0;
}
