// SHA-256 against the FIPS 180-4 examples and the padding's edges: the hash
// that names a payload must be the standard one, whatever pieces it is fed in.
#include "format/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string hex_of(const std::string& message, size_t piece) {
    Sha256 hash;
    for (size_t at = 0; at < message.size(); at += piece)
        hash.update(message.data() + at, std::min(piece, message.size() - at));
    unsigned char digest[sha256_digest_size];
    hash.finish(digest);
    char text[2 * sha256_digest_size + 1];
    digest_to_hex(digest, sha256_digest_size, text);
    return text;
}

struct Vector {
    std::string message;
    const char* digest;
};

TEST(Sha256, GivesTheStandardDigests) {
    const Vector vectors[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 448 bits: the length no longer fits the first block.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrl"
         "mnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Vector& vector : vectors) {
        for (size_t piece : {size_t{1}, size_t{7}, size_t{64}, size_t{1000}, size_t{1000000}})
            EXPECT_EQ(hex_of(vector.message, piece), vector.digest)
                << vector.message.size() << " bytes in pieces of " << piece;
    }
}

TEST(Sha256, PaddingAtTheBlockEdgesMatchesOneStep) {
    // Messages whose padding ends the block, just fits it or needs one more.
    for (size_t length : {55u, 56u, 63u, 64u, 65u, 119u, 120u}) {
        std::string message(length, 'x');
        EXPECT_EQ(hex_of(message, 1), hex_of(message, length)) << length;
    }
    EXPECT_EQ(hex_of(std::string(55, 'a'), 55),
              "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318");
    EXPECT_EQ(hex_of(std::string(56, 'a'), 56),
              "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a");
}

TEST(Sha256, HexTextOfAPrefix) {
    const unsigned char digest[3] = {0x0f, 0xa0, 0xff};
    char text[7];
    digest_to_hex(digest, 3, text);
    EXPECT_STREQ(text, "0fa0ff");
}

} // namespace
