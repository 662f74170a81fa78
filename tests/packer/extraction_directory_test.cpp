// The packer's Windows extraction (ExtractionDirectory in
// packer/platform_windows.cpp): files land below the directory with their
// content, non-ASCII and past MAX_PATH included; a taken name and a file in
// the way are refused; a directory link inside is not followed.
#include "packer/pack_error.h"
#include "packer/platform.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// `content` handed out in pieces of at most `piece` bytes.
ContentSource pieces_of(const std::string& content, size_t piece = 1000) {
    // std::function may copy the lambda. The shared position makes all copies continue at the same
    // place instead of starting again at the first byte.
    auto at = std::make_shared<size_t>(0);
    return [content, piece, at](char* buffer, size_t capacity) {
        // The smallest of the three limits wins. Once everything is handed out the last one is 0,
        // and a count of 0 tells the reader that the content has ended.
        size_t count = std::min({piece, capacity, content.size() - *at});
        content.copy(buffer, count, *at);
        *at += count;
        return count;
    };
}

class Extraction : public ::testing::Test {
  protected:
    void SetUp() override { scratch = make_scratch_directory(L"packer-extract"); }
    void TearDown() override { remove_tree(scratch); }

    // The PackError text of writing `components` below root, or "" for none.
    std::string refusal(const std::vector<std::string>& components) {
        try {
            // The content differs from what the tests put there before, so an overwritten file
            // would show. Exceptions other than PackError are not caught and fail the test.
            ExtractionDirectory(narrow(root())).write_file(components, pieces_of("new"));
        } catch (const PackError& error) {
            return error.what();
        }
        return "";
    }
    // SetUp makes only the scratch directory, not this one. Some tests create it first and others
    // leave that to ExtractionDirectory, so both starts are covered.
    std::wstring root() const { return scratch + L"\\copy"; }

    std::wstring scratch;
};

TEST_F(Extraction, WritesFilesBelowTheDirectoryWithTheirContent) {
    std::string big;
    // A linear congruential generator, wrapping at 32 bits, gives the same irregular bytes on
    // every run. A lost, repeated or swapped piece therefore changes the content, which a constant
    // fill would hide.
    for (uint32_t i = 0, x = 7; i < 300000; ++i, x = x * 1103515245 + 12345)
        big.push_back(static_cast<char>(x >> 16));
    ExtractionDirectory directory(narrow(root()));
    // 300000 bytes in pieces of at most 70000 take at least five reads.
    directory.write_file({"a", "b", "big.bin"}, pieces_of(big, 70000));
    // The second name ends in U+1D11E, four bytes in UTF-8 and a surrogate pair in UTF-16, so the
    // conversion of names is tested beyond the basic plane.
    directory.write_file({"caf\xC3\xA9", "\xE6\x97\xA5\xF0\x9D\x84\x9E.txt"}, pieces_of("clef"));
    directory.write_file({"empty.txt"}, pieces_of(""));

    std::string read;
    ASSERT_TRUE(read_file(root() + L"\\a\\b\\big.bin", read));
    // Compared as a truth value so that a failure does not print 300000 bytes.
    EXPECT_TRUE(read == big);
    ASSERT_TRUE(read_file(root() + L"\\caf\u00e9\\\u65e5\U0001D11E.txt", read));
    EXPECT_EQ(read, "clef");
    ASSERT_TRUE(read_file(root() + L"\\empty.txt", read));
    EXPECT_EQ(read, "");
}

TEST_F(Extraction, PathsLongerThanMaxPathWork) {
    // Twenty directories of 40 characters, each with its separator, add 820 characters to the
    // root, far beyond the 260 of MAX_PATH.
    std::vector<std::string> components(20, std::string(40, 'd'));
    components.push_back("deep.txt");
    ExtractionDirectory(narrow(root())).write_file(components, pieces_of("deep"));

    // The prefix lifts the length limit for the test's own reading. The packer gets the plain root
    // and has to cope by itself.
    std::wstring path = L"\\\\?\\" + root();
    for (size_t i = 0; i + 1 < components.size(); ++i)
        path += L"\\" + std::wstring(40, L'd');
    std::string read;
    ASSERT_GT(path.size(), 800u);
    ASSERT_TRUE(read_file(path + L"\\deep.txt", read));
    EXPECT_EQ(read, "deep");
}

TEST_F(Extraction, RefusesTakenNamesAndFilesInTheWay) {
    std::string shown = narrow(root());
    ASSERT_TRUE(CreateDirectoryW(root().c_str(), nullptr));
    ASSERT_TRUE(write_file(root() + L"\\old.txt", "old"));
    ASSERT_TRUE(write_file(root() + L"\\file", "file"));

    EXPECT_EQ(refusal({"old.txt"}),
              "cannot extract to '" + shown + "\\old.txt': it already exists");
    // Windows names ignore case: another case is the same file.
    EXPECT_EQ(refusal({"OLD.TXT"}),
              "cannot extract to '" + shown + "\\OLD.TXT': it already exists");
    // The message names the component that is in the way, not the whole path that was asked for.
    EXPECT_EQ(refusal({"file", "x.txt"}),
              "cannot extract to '" + shown + "\\file': it exists and is not a directory");
    std::string read;
    ASSERT_TRUE(read_file(root() + L"\\old.txt", read));
    // The refusals above must leave the existing file as it was, not empty it before they notice
    // it.
    EXPECT_EQ(read, "old");
}

TEST_F(Extraction, DoesNotFollowADirectoryLink) {
    std::wstring outside = scratch + L"\\outside";
    ASSERT_TRUE(CreateDirectoryW(root().c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
    std::wstring link = root() + L"\\data";
    // The result is not checked here, as success can be reported without a link being made. The
    // attributes read next decide whether the test can go on.
    CreateSymbolicLinkW(link.c_str(), outside.c_str(),
                        SYMBOLIC_LINK_FLAG_DIRECTORY |
                            SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    DWORD attributes = GetFileAttributesW(link.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        GTEST_SKIP() << "no directory link can be made here (Wine quirk: Wine 8's "
                        "CreateSymbolicLinkW reports success and makes nothing; on Windows a "
                        "link takes developer mode or the privilege)";

    // A directory link also carries the directory attribute, so the refusal shows that the reparse
    // point is looked at as well.
    EXPECT_EQ(refusal({"data", "x.txt"}),
              "cannot extract to '" + narrow(root()) + "\\data': it exists and is not a directory");
    // The message alone would not prove that nothing was written through the link before the
    // refusal.
    EXPECT_TRUE(list_directory(outside).empty());
}

} // namespace
