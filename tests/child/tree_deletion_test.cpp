// The tree deletion of the cleanup on real trees: everything of the tree goes,
// at any path length, read-only entries included; links go as links and what
// they point at stays whole; a file held open elsewhere stays and is reported
// as worth another attempt.
#include "child/directory_tree_deletion.h"
#include "tests/support/links.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The tests make their trees through extended-length paths, so that deep
// ones can be made as well.
std::wstring extended(const std::wstring& path) {
    return L"\\\\?\\" + path;
}

bool make_directory(const std::wstring& path) {
    return CreateDirectoryW(extended(path).c_str(), nullptr) != FALSE;
}

bool make_file(const std::wstring& path, const std::string& content) {
    return write_file(extended(path), content);
}

bool exists(const std::wstring& path) {
    return GetFileAttributesW(extended(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A directory name of `length` code units.
std::wstring component(size_t length, wchar_t letter) {
    return std::wstring(length, letter);
}

class TreeDeletionTest : public testing::Test {
  protected:
    void SetUp() override {
        root_ = make_scratch_directory(L"tree_deletion");
        tree_ = root_ + L"\\tree";
        outside_ = root_ + L"\\outside";
        ASSERT_TRUE(make_directory(tree_));
    }
    void TearDown() override { remove_tree(root_); }
    std::wstring root_, tree_, outside_;
};

TEST_F(TreeDeletionTest, DeletesEveryEntryAtAnyDepthReadOnlyOnesToo) {
    ASSERT_TRUE(make_file(tree_ + L"\\a.txt", "a"));
    std::wstring deep = tree_;
    for (wchar_t letter : {L'p', L'q', L'r', L's', L't', L'u', L'v'}) {
        deep += L"\\" + component(100, letter);
        ASSERT_TRUE(make_directory(deep));
        ASSERT_TRUE(make_file(deep + L"\\f.txt", "level"));
    }
    std::wstring deepest = deep + L"\\" + component(200, L'w');
    ASSERT_TRUE(make_file(deepest, "deepest"));
    ASSERT_GT(deepest.size(), 900u);
    ASSERT_TRUE(make_directory(tree_ + L"\\locked"));
    ASSERT_TRUE(make_file(tree_ + L"\\locked\\read_only.txt", "r"));
    ASSERT_TRUE(
        SetFileAttributesW((tree_ + L"\\locked\\read_only.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(SetFileAttributesW((tree_ + L"\\locked").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(make_file(tree_ + L"\\caf\u00e9 \u65e5\u672c.txt", "named"));

    TreeDeletion deletion = delete_directory_tree(tree_.c_str());
    EXPECT_TRUE(deletion.gone);
    EXPECT_FALSE(exists(tree_));
    EXPECT_TRUE(exists(root_));
}

TEST_F(TreeDeletionTest, ADirectoryThatIsGoneAlreadyIsReportedGone) {
    ASSERT_TRUE(RemoveDirectoryW(tree_.c_str()));
    TreeDeletion deletion = delete_directory_tree(tree_.c_str());
    EXPECT_TRUE(deletion.gone);
    EXPECT_FALSE(deletion.retry_may_help);
}

// Links to a directory with files, to an empty directory and to a file, all
// outside the tree: what they point at stays whole.
TEST_F(TreeDeletionTest, LinksAreNeverFollowed) {
    ASSERT_TRUE(make_directory(outside_));
    ASSERT_TRUE(make_file(outside_ + L"\\keep.txt", "keep"));
    ASSERT_TRUE(make_directory(outside_ + L"\\sub"));
    ASSERT_TRUE(make_file(outside_ + L"\\sub\\inner.txt", "inner"));
    ASSERT_TRUE(make_directory(outside_ + L"\\empty"));
    ASSERT_TRUE(make_file(tree_ + L"\\own.txt", "own"));
    ASSERT_TRUE(make_directory(tree_ + L"\\d"));
    ASSERT_TRUE(make_directory_link(tree_ + L"\\d\\to_directory", outside_));
    ASSERT_TRUE(make_directory_link(tree_ + L"\\to_empty", outside_ + L"\\empty"));
    bool file_link = make_file_link(tree_ + L"\\to_file.txt", outside_ + L"\\keep.txt");

    TreeDeletion deletion = delete_directory_tree(tree_.c_str());

    std::string content;
    EXPECT_TRUE(read_file(outside_ + L"\\keep.txt", content));
    EXPECT_EQ(content, "keep");
    EXPECT_TRUE(read_file(outside_ + L"\\sub\\inner.txt", content));
    EXPECT_EQ(content, "inner");
    EXPECT_TRUE(exists(outside_ + L"\\empty"));
    EXPECT_FALSE(exists(tree_ + L"\\own.txt"));
    if (!running_on_wine()) {
        EXPECT_TRUE(deletion.gone);
        EXPECT_FALSE(exists(tree_));
        if (!file_link)
            std::printf("no file link without the privilege: that case was not run\n");
        return;
    }
    // Wine quirk: no call of Wine 8 removes a host symbolic link without
    // acting on what it points at. Every deletion by name or by handle
    // resolves the link first: RemoveDirectoryW and a delete disposition on
    // a handle opened with FILE_FLAG_OPEN_REPARSE_POINT delete an empty
    // directory that the link points at, DeleteFileW deletes the file a link
    // points at, MoveFileW moves the link's target, NtDeleteFile does the
    // same, and FSCTL_DELETE_REPARSE_POINT is not supported. So the links
    // stay, with the directories that hold them, and the shell's deletion
    // must not be handed what is left.
    ASSERT_TRUE(file_link);
    EXPECT_FALSE(deletion.gone);
    EXPECT_FALSE(deletion.fit_for_shell);
    EXPECT_FALSE(deletion.retry_may_help);
    std::vector<std::wstring> left = list_directory(tree_);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::wstring>{L"d", L"to_empty", L"to_file.txt"}));
    EXPECT_EQ(list_directory(tree_ + L"\\d"), std::vector<std::wstring>{L"to_directory"});
}

// A file that another handle holds without delete sharing stays, and so do
// the directories above it; the rest goes. Once it is closed, another
// attempt removes the tree. The shell may be handed a short path that stays,
// never a long one.
TEST_F(TreeDeletionTest, AFileHeldOpenStaysUntilClosed) {
    struct {
        size_t name_length;
        bool fit_for_shell;
    } cases[] = {{8, true}, {240, false}};
    for (const auto& c : cases) {
        ASSERT_TRUE(make_directory(tree_ + L"\\sub"));
        ASSERT_TRUE(make_file(tree_ + L"\\sub\\other.txt", "other"));
        std::wstring held_path = tree_ + L"\\sub\\" + component(c.name_length, L'h');
        ASSERT_TRUE(make_file(held_path, "held"));
        HANDLE held = CreateFileW(extended(held_path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);

        TreeDeletion deletion = delete_directory_tree(tree_.c_str());
        EXPECT_FALSE(deletion.gone);
        EXPECT_TRUE(deletion.retry_may_help);
        EXPECT_EQ(deletion.fit_for_shell, c.fit_for_shell) << held_path.size();
        EXPECT_TRUE(exists(held_path));
        EXPECT_FALSE(exists(tree_ + L"\\sub\\other.txt"));

        CloseHandle(held);
        EXPECT_TRUE(delete_directory_tree(tree_.c_str()).gone);
        EXPECT_FALSE(exists(tree_));
        ASSERT_TRUE(make_directory(tree_));
    }
}

} // namespace
