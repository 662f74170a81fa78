// The cleanup end to end: payloads with paths past MAX_PATH, and a link that
// appears in the target directory while the application runs. Every launcher
// runs from a scratch current directory that holds a canary file: a deletion
// that strays from the target directory (the shell's did, past MAX_PATH, into
// the current directory) shows there.
#include "tests/support/links.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

std::wstring fixture(const wchar_t* name) {
    return test_executable_directory() + L"\\" + name;
}

class CleanupTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(write_file(current_ + L"\\canary.txt", "canary")); }
    void TearDown() override {
        remove_tree(temp_);
        remove_tree(current_);
        remove_tree(work_);
    }
    ProcessResult run(const wchar_t* exe, const std::wstring& arguments) {
        ProcessOptions options;
        options.environment = {L"TMP=" + temp_, L"TEMP=" + temp_};
        options.directory = current_;
        return run_process(fixture(exe), L"\"" + fixture(exe) + L"\" " + arguments, options);
    }
    void expect_canary_intact() {
        std::string content;
        EXPECT_TRUE(read_file(current_ + L"\\canary.txt", content));
        EXPECT_EQ(content, "canary");
        EXPECT_EQ(list_directory(current_), std::vector<std::wstring>{L"canary.txt"});
    }
    // The launcher's temporary folder, the current directory of its run, and
    // a directory for everything else of the test.
    std::wstring temp_ = make_scratch_directory(L"e2e_cleanup");
    std::wstring current_ = make_scratch_directory(L"e2e_cleanup_current");
    std::wstring work_ = make_scratch_directory(L"e2e_cleanup_work");
};

class LongPathTest : public CleanupTest, public testing::WithParamInterface<const wchar_t*> {};

// deep_path.exe: one path of some 1000 code units (seven directories of 100
// and a file of 200); past_max_path.exe: a file whose path is just past
// MAX_PATH beside a short one; name_at_limit.exe: a name of 1023 code units
// in 511 levels.
TEST_P(LongPathTest, RunsAndLeavesNothing) {
    ProcessResult result = run(GetParam(), L"exit 0x1234ABCD");
    EXPECT_EQ(result.exit_code, 0x1234ABCDu) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(list_directory(temp_).empty());
    expect_canary_intact();
}

INSTANTIATE_TEST_SUITE_P(Payloads, LongPathTest,
                         testing::Values(L"deep_path.exe", L"past_max_path.exe",
                                         L"name_at_limit.exe"),
                         [](const testing::TestParamInfo<const wchar_t*>& param_info) {
                             std::string name = narrow(param_info.param);
                             return name.substr(0, name.find('.'));
                         });

// The application's link to a directory of its own elsewhere: the cleanup
// removes the link, never what lies behind it.
TEST_F(CleanupTest, ALinkToADirectoryOutsideLeavesThatDirectoryWhole) {
    const std::wstring outside = work_ + L"\\outside";
    ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
    ASSERT_TRUE(write_file(outside + L"\\keep.txt", "keep"));
    ASSERT_TRUE(CreateDirectoryW((outside + L"\\sub").c_str(), nullptr));
    ASSERT_TRUE(write_file(outside + L"\\sub\\inner.txt", "inner"));
    const std::wstring marker = work_ + L"\\pid.txt", go = work_ + L"\\go";

    ProcessResult result;
    std::thread launcher(
        [&] { result = run(L"probe.exe", L"hold \"" + marker + L"\" \"" + go + L"\""); });
    std::string pid;
    for (int i = 0; i < 3000 && (!read_file(marker, pid) || pid.empty()); ++i)
        Sleep(10);
    std::vector<std::wstring> targets = list_directory(temp_);
    bool linked =
        targets.size() == 1 && make_directory_link(temp_ + L"\\" + targets[0] + L"\\link", outside);
    write_file(go, "");
    launcher.join();
    ASSERT_TRUE(linked);

    EXPECT_EQ(result.exit_code, 77u) << result.err;
    std::string content;
    EXPECT_TRUE(read_file(outside + L"\\keep.txt", content));
    EXPECT_EQ(content, "keep");
    EXPECT_TRUE(read_file(outside + L"\\sub\\inner.txt", content));
    EXPECT_EQ(content, "inner");
    expect_canary_intact();
    if (running_on_wine()) {
        // Wine quirk: Wine 8 has no call that removes a host symbolic link
        // without acting on what it points at (see tree_deletion_test.cpp),
        // so the link stays, in its target directory, and nothing else does.
        EXPECT_EQ(list_directory(temp_), targets);
        EXPECT_EQ(list_directory(temp_ + L"\\" + targets[0]), std::vector<std::wstring>{L"link"});
    } else {
        EXPECT_TRUE(list_directory(temp_).empty());
    }
}

} // namespace
