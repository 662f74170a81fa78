// The PNG files of tests/support/display.h: read back by the system's decoder,
// their chunks' CRC-32 and their zlib data's Adler-32 checked by a plain
// bit-by-bit computation of each.
#include "tests/display/system_png_decoder.h"
#include "tests/support/display.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Reads a PNG length or checksum, most significant byte first: 00 00 00 0D gives 13. The caller
// must have checked that four bytes follow `at`. The cast to uint8_t keeps bytes from 0x80 up from
// being sign-extended over the higher bits.
uint32_t big_endian_at(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

// Works through each byte from its lowest bit, so the polynomial is in its bit-reversed form. The
// register starts as all ones and is inverted at the end.
uint32_t crc32_bitwise(const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (char byte : bytes) {
        crc ^= static_cast<uint8_t>(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ ((crc & 1) != 0 ? 0xEDB88320u : 0);
    }
    return ~crc;
}

// `a` sums the bytes from 1 and `b` sums the values of `a`, both modulo 65521. The one-pixel case
// has the row 00 00 1F 3E: `a` goes 1, 1, 32, 94 and `b` goes 1, 2, 34, 128, giving 0x0080005E.
uint32_t adler32_plain(const std::string& bytes) {
    uint32_t a = 1, b = 0;
    for (char byte : bytes) {
        a = (a + static_cast<uint8_t>(byte)) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

// The bytes that the zlib data holds: each row's filter byte (none) and pixels.
std::string unfiltered_rows(const RgbImage& image) {
    std::string rows;
    size_t row_bytes = size_t{image.width} * 3;
    for (uint32_t y = 0; y < image.height; ++y) {
        rows.push_back(0);
        rows.append(reinterpret_cast<const char*>(image.rgb.data()) + y * row_bytes, row_bytes);
    }
    return rows;
}

struct Chunk {
    std::string type;
    std::string data;
};

struct ImageCase {
    uint32_t width;
    uint32_t height;
    const char* what;
};

// Stored deflate blocks hold at most 65535 bytes; 15 rows of 1456 pixels are
// exactly that (15 * (1 + 1456 * 3)).
const ImageCase image_cases[] = {
    {1, 1, "one pixel"},
    {3, 2, "rows of a byte count that is no multiple of 4"},
    {1456, 15, "exactly one full stored block"},
    {1456, 16, "one byte beyond a full block"},
    {200, 120, "two blocks"},
};

TEST(PngEncoding, WritesWhatTheSystemDecoderReadsBackWithTheChecksumsOfTheFormat) {
    for (const ImageCase& image_case : image_cases) {
        SCOPED_TRACE(image_case.what);
        RgbImage image;
        image.width = image_case.width;
        image.height = image_case.height;
        image.rgb.resize(size_t{image.width} * image.height * 3);
        // Neighbouring bytes differ, so swapped colour channels show up; the slow i / 977 term
        // keeps the pattern from repeating every 256 bytes.
        for (size_t i = 0; i < image.rgb.size(); ++i)
            image.rgb[i] = static_cast<uint8_t>(i * 31 + i / 977);
        std::string png = encode_png(image);

        ASSERT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        std::vector<Chunk> chunks;
        // A chunk is length, type, data and CRC, 12 bytes besides its data: an IHDR of 13 data
        // bytes at 8 puts the next chunk at 33. Both bounds are asserted before the reads that
        // rely on them.
        for (size_t at = 8; at < png.size();) {
            ASSERT_LE(at + 12, png.size());
            uint32_t length = big_endian_at(png, at);
            ASSERT_LE(at + 12 + length, png.size());
            std::string typed = png.substr(at + 4, 4 + length);
            // The CRC covers type and data but not the length field.
            EXPECT_EQ(big_endian_at(png, at + 8 + length), crc32_bitwise(typed))
                << "CRC of chunk " << typed.substr(0, 4);
            chunks.push_back({typed.substr(0, 4), typed.substr(4)});
            at += 12 + length;
        }
        ASSERT_EQ(chunks.size(), 3u);
        EXPECT_EQ(chunks[0].type, "IHDR");
        EXPECT_EQ(chunks[1].type, "IDAT");
        EXPECT_EQ(chunks[2].type, "IEND");
        // Every PNG file ends with the same IEND chunk.
        EXPECT_EQ(png.substr(png.size() - 12), std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12));
        const std::string& zlib = chunks[1].data;
        // Two header bytes and four checksum bytes are the least possible; this also keeps size()
        // - 4 from wrapping around.
        ASSERT_GE(zlib.size(), 6u);
        EXPECT_EQ(big_endian_at(zlib, zlib.size() - 4), adler32_plain(unfiltered_rows(image)));

        RgbImage decoded;
        std::string error;
        ASSERT_TRUE(decode_png_with_system(png, decoded, error)) << error;
        EXPECT_EQ(decoded.width, image.width);
        EXPECT_EQ(decoded.height, image.height);
        EXPECT_TRUE(decoded.rgb == image.rgb) << "the decoded pixels differ";
    }
}

} // namespace
