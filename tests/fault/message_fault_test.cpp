// Failures of a whole launcher run that no ordinary payload reaches: a target
// directory template whose expansion overruns its buffer, a target so long
// that the first entry's path cannot be joined, and a child that cannot be
// launched because the launcher's file was moved during the extraction
// (the run's directory removed after the message).
#include "tests/fault/fault_process.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::wstring fixture(const wchar_t* name) {
    return test_executable_directory() + L"\\" + name;
}

std::wstring repeat(const wchar_t* text, int count) {
    std::wstring result;
    for (int i = 0; i < count; ++i)
        result += text;
    return result;
}

// The status of an abnormal stop.
constexpr DWORD abnormal_stop_status = 3;

class MessageFaultTest : public testing::Test {
  protected:
    void TearDown() override { remove_tree(base_); }
    std::wstring base_ = make_scratch_directory(L"fault_message");
    std::wstring temp_ = base_ + L"\\temp";
    void SetUp() override { ASSERT_TRUE(CreateDirectoryW(temp_.c_str(), nullptr)); }
};

// The literals after the temporary folder need more room than the 4096 code
// units of the target directory path: the expansion fails, the template is
// named on standard error and the launcher stops before creating anything.
TEST_F(MessageFaultTest, TargetTemplateThatOverrunsItsBufferIsNamed) {
    ProcessResult run = run_bounded(fixture(L"expand_failure.exe"), L"exit 5", temp_);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exit_code, abnormal_stop_status);
    EXPECT_EQ(run.out, "");
    std::wstring template_text =
        L"{TEMP}\\" + repeat(L"d\\", FAULT_LONG_TEMPLATE_REPEAT) + L"{RANDOM}";
    EXPECT_EQ(run.err, "Error, couldn't runtime expand spec '" + narrow(template_text) + "'.\r\n");
    EXPECT_EQ(count_tree(temp_).files + count_tree(temp_).directories, 0);
}

// The levels of the long target directory: 14 names of 250 code units.
std::wstring long_target_levels() {
    return repeat((std::wstring(FAULT_TARGET_COMPONENT_LENGTH, L'a') + L"\\").c_str(),
                  FAULT_TARGET_COMPONENTS);
}

// The target directory path fits (some 3560 code units), but joined with the
// first entry's name of 605 code units it passes 4095: a silent abnormal stop
// before the entry's size is read and before any directory is made.
TEST_F(MessageFaultTest, JoinedPathPastTheLimitStopsSilently) {
    static_assert(2 * FAULT_LONG_NAME_REPEAT + 5 <= 1023, "the name itself must fit");
    static_assert((FAULT_TARGET_COMPONENT_LENGTH + 1) * FAULT_TARGET_COMPONENTS + 13 < 4000,
                  "the target directory must fit, the temporary folder included");
    static_assert((FAULT_TARGET_COMPONENT_LENGTH + 1) * FAULT_TARGET_COMPONENTS +
                          2 * FAULT_LONG_NAME_REPEAT >
                      4095,
                  "the joined path must not");
    ProcessResult run = run_bounded(fixture(L"long_target.exe"), L"exit 5", temp_);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exit_code, abnormal_stop_status);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(first_entry(temp_), L"");
}

// The control of the test above: the same target directory with a short
// first name is made, the application runs in it, and the cleanup removes it
// at the end, some 3560 code units long as it is.
TEST_F(MessageFaultTest, LongTargetDirectoryItselfIsMadeAndRemoved) {
    std::wstring pid_file = base_ + L"\\pid.txt";
    std::wstring levels = temp_ + L"\\" + long_target_levels();
    std::wstring target;
    bool module_there = false;
    ProcessResult run =
        run_bounded(fixture(L"long_target_short_name.exe"), L"hold \"" + pid_file + L"\" 3000",
                    temp_, 60000, [&](HANDLE parent) {
                        std::string pid;
                        for (int i = 0; i < 30000 && !read_file(pid_file, pid); ++i) {
                            if (WaitForSingleObject(parent, 1) == WAIT_OBJECT_0)
                                return;
                        }
                        std::wstring name = first_entry_matching(levels + L"t_*");
                        if (!name.empty())
                            target = levels + name;
                        module_there = GetFileAttributesW((target + L"\\fault.dll").c_str()) !=
                                       INVALID_FILE_ATTRIBUTES;
                    });
    ASSERT_TRUE(run.ended);
    ASSERT_FALSE(target.empty()) << run.out << run.err;
    EXPECT_GT(target.size(), 3500u);
    EXPECT_TRUE(module_there);
    EXPECT_EQ(run.exit_code, 77u) << run.err;
    EXPECT_EQ(GetFileAttributesW(target.c_str()), INVALID_FILE_ATTRIBUTES);
}

// The launcher's file is moved away while the payload is being extracted, so
// the child cannot be created from the module file name: the system's error
// on standard error, exit code 2, and the extracted files (the module and
// the 600 files of the tree, all there before the child's start) are removed
// after the message.
TEST_F(MessageFaultTest, ChildThatCannotBeLaunchedIsReportedAndTheFilesGo) {
    std::wstring launcher = base_ + L"\\fault.exe";
    std::wstring moved = launcher + L".moved";
    ASSERT_TRUE(CopyFileW(fixture(L"fault.exe").c_str(), launcher.c_str(), FALSE));
    bool moved_in_time = false;
    ProcessResult run = run_bounded(launcher, L"exit 5", temp_, 60000, [&](HANDLE process) {
        for (int i = 0; i < 30000 && first_entry(temp_).empty(); ++i) {
            if (WaitForSingleObject(process, 1) == WAIT_OBJECT_0)
                return;
        }
        moved_in_time = MoveFileW(launcher.c_str(), moved.c_str()) != FALSE;
    });
    ASSERT_TRUE(moved_in_time);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exit_code, 2u) << run.err;
    EXPECT_EQ(run.out, "");
    const std::string prefix = "Error, couldn't launch child ([Error 2] ";
    EXPECT_EQ(run.err.rfind(prefix, 0), 0u) << run.err;
    ASSERT_GT(run.err.size(), prefix.size() + 3);
    EXPECT_EQ(run.err.substr(run.err.size() - 3), ")\r\n") << run.err;
    EXPECT_EQ(count_tree(temp_).files, 0);
    EXPECT_EQ(count_tree(temp_).directories, 0);
}

} // namespace
