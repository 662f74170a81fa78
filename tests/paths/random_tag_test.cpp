#include "paths/random_tag.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

constexpr wchar_t alphabet[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::wstring tag_for(uint32_t seed) {
    wchar_t tag[random_tag_length + 1];
    wmemset(tag, L'#', random_tag_length + 1);
    make_random_tag(seed, tag);
    EXPECT_EQ(tag[random_tag_length], L'\0') << seed;
    return std::wstring(tag, random_tag_length);
}

TEST(RandomTagTest, SeedOneAndSeedZero) {
    EXPECT_EQ(tag_for(1), L"IQHFT9HQGrI");
    EXPECT_EQ(tag_for(0), L"IQHFT9HQGrI");
}

// Every tag is 11 characters of the alphabet; the last carries only four
// bits, so its position in the alphabet is a multiple of 4.
TEST(RandomTagTest, ShapeAndLastCharacter) {
    std::set<std::wstring> tags;
    for (uint32_t seed : {2u, 3u, 12345u, 0x80000000u, 0xDEADBEEFu, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
        std::wstring tag = tag_for(seed);
        for (wchar_t unit : tag)
            EXPECT_NE(wcschr(alphabet, unit), nullptr) << seed;
        const wchar_t* last = wcschr(alphabet, tag.back());
        ASSERT_NE(last, nullptr);
        EXPECT_EQ((last - alphabet) % 4, 0) << seed;
        tags.insert(tag);
    }
    EXPECT_EQ(tags.size(), 7u);
}

} // namespace
