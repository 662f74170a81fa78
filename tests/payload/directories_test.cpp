#include "payload/directories.h"

#include "paths/template_expansion.h"
#include "tests/payload/payload_fixtures.h"
#include "tests/support/scenario.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using Paths = std::vector<std::wstring>;

bool is_directory(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The known directories cache lives as long as the process; every test works
// below a fresh scratch directory, whose paths no earlier test can have left
// in it.
class DirectoryTest : public testing::Test {
  protected:
    void SetUp() override { root_ = make_scratch_directory(L"dirs"); }
    void TearDown() override { EXPECT_TRUE(remove_tree(root_)); }

    // Runs the walk for `path` and returns the CreateDirectoryW calls it made.
    Paths walk(const std::wstring& path, bool expected = true) {
        size_t before = recorder_.calls.size();
        EXPECT_EQ(create_containing_directories(path.c_str()), expected) << narrow(path);
        Paths calls = recorder_.directory_calls();
        return Paths(calls.begin() + static_cast<ptrdiff_t>(before), calls.end());
    }

    std::wstring root_;
    FileSystemRecorder recorder_;
};

TEST_F(DirectoryTest, WalkCreatesMissingDirectoriesOutermostFirst) {
    const std::wstring a = root_ + L"\\a", b = a + L"\\b";
    EXPECT_EQ(walk(b + L"\\c.dat"), (Paths{b, a, b}));
    EXPECT_TRUE(is_directory(b));

    // Known now: a second file in a\b, and a file in a, make no call.
    EXPECT_EQ(walk(b + L"\\d.dat"), Paths{});
    EXPECT_EQ(walk(a + L"\\e.dat"), Paths{});
    // Only the new level below a known one is created.
    EXPECT_EQ(walk(b + L"\\x\\f.dat"), (Paths{b + L"\\x"}));
}

TEST_F(DirectoryTest, AnExistingDirectoryCountsAsCreatedAndIsRemembered) {
    const std::wstring present = root_ + L"\\present";
    ASSERT_TRUE(CreateDirectoryW(present.c_str(), nullptr));
    EXPECT_EQ(walk(present + L"\\f.dat"), (Paths{present}));
    EXPECT_EQ(walk(present + L"\\g.dat"), Paths{});
}

TEST_F(DirectoryTest, OtherLetterCaseIsNotAMatch) {
    const std::wstring lower = root_ + L"\\sub", upper = root_ + L"\\SUB";
    EXPECT_EQ(walk(lower + L"\\f.dat"), (Paths{lower}));
    // The file system ignores case: the directory is there already, which
    // counts as success, and the other spelling is remembered as well.
    EXPECT_EQ(walk(upper + L"\\f.dat"), (Paths{upper}));
    EXPECT_EQ(walk(upper + L"\\g.dat"), Paths{});
}

TEST_F(DirectoryTest, PathsWithoutDirectoryPartNeedNothing) {
    for (const wchar_t* path : {L"file.dat", L"\\file.dat", L"x", L""})
        EXPECT_EQ(walk(path), Paths{}) << narrow(path);
}

TEST_F(DirectoryTest, WalkStopsAtABareDriveWithoutPassingIt) {
    recorder_.refuse_directories_with = ERROR_PATH_NOT_FOUND;
    EXPECT_EQ(walk(L"Q:\\x\\y.dat", false), (Paths{L"Q:\\x", L"Q:\\x"}));
    // A bare drive needs no call of its own either.
    EXPECT_EQ(walk(L"Q:\\y.dat"), Paths{});
    EXPECT_TRUE(create_directory_cached(L"Q:"));
    EXPECT_EQ(recorder_.directory_calls().size(), 2u);
}

TEST_F(DirectoryTest, WalkStopsAtTheProfileFolderWithoutACall) {
    wchar_t home[4096];
    ASSERT_TRUE(expand_path_template(home, L"{HOME}", 4096));
    const std::wstring p = std::wstring(home) + L"\\onefile_walk_test", q = p + L"\\q";
    recorder_.refuse_directories_with = ERROR_ACCESS_DENIED;
    EXPECT_EQ(walk(q + L"\\f.dat", false), (Paths{q, p, p, q}));
}

TEST_F(DirectoryTest, DeepNamesAreWalkedLevelByLevel) {
    // A name of 1023 code units can hold 511 directory levels.
    std::wstring path = root_;
    for (int i = 0; i < 511; ++i)
        path += L"\\a";
    EXPECT_EQ(walk(path + L"\\f").size(), 2u * 511 - 1);
    EXPECT_TRUE(is_directory(path));
}

struct FailureCase {
    const char* name;
    DWORD error;
    bool result;
    // Whether the directory is remembered (no call for it the next time).
    bool remembered;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class DirectoryFailureTest : public DirectoryTest,
                             public testing::WithParamInterface<FailureCase> {};

TEST_P(DirectoryFailureTest, OnlyAlreadyExistsCountsAsSuccess) {
    const FailureCase& c = GetParam();
    const std::wstring path = root_ + L"\\refused";
    recorder_.refuse_directories_with = c.error;
    EXPECT_EQ(create_directory_cached(path.c_str()), c.result);
    EXPECT_EQ(create_directory_cached(path.c_str()), c.result);
    EXPECT_EQ(recorder_.directory_calls().size(), c.remembered ? 1u : 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, DirectoryFailureTest,
    testing::Values(FailureCase{"already_exists", ERROR_ALREADY_EXISTS, true, true},
                    FailureCase{"access_denied", ERROR_ACCESS_DENIED, false, false},
                    FailureCase{"path_not_found", ERROR_PATH_NOT_FOUND, false, false},
                    FailureCase{"file_exists", ERROR_FILE_EXISTS, false, false}),
    [](const testing::TestParamInfo<FailureCase>& param_info) {
        return std::string(param_info.param.name);
    });

// In a fresh process: the profile folder and 1023 directories fill the cache;
// after that directories are still created, but passed to CreateDirectoryW
// for every file. Prints the calls made for a remembered directory and for an
// unremembered one, two files each.
ONEFILE_SCENARIO(full_cache) {
    FileSystemRecorder recorder;
    recorder.pretend_directories = true;
    for (int i = 0; i < 1023; ++i)
        create_directory_cached((L"X:\\d" + std::to_wstring(i)).c_str());
    recorder.calls.clear();
    create_containing_directories(L"X:\\d1022\\f");
    create_containing_directories(L"X:\\d1022\\g");
    size_t remembered = recorder.calls.size();
    recorder.calls.clear();
    bool first = create_containing_directories(L"X:\\d1023\\f");
    bool second = create_containing_directories(L"X:\\d1023\\g");
    printf("%zu %zu %d %d", remembered, recorder.calls.size(), first, second);
    return 0;
}

TEST(DirectoryCacheTest, AFullCacheStopsRememberingButStillCreates) {
    ProcessResult result = run_scenario("full_cache");
    EXPECT_EQ(result.exit_code, 0u);
    EXPECT_EQ(result.out, "0 2 1 1");
}

} // namespace
