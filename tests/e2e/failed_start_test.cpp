// A start that fails leaves nothing on the disk, on a small volume that the
// test harness provides (ONEFILE_SMALL_VOLUME, a 64 MiB tmpfs where the
// harness may mount one; the tests skip without it): a payload that does not
// fit is refused before anything is written; one that fits at the check but
// meets a volume filled up by another writer during the extraction fails
// with the system's reason, and its directory (per run) or partial
// directory (cache mode) goes, the volume's free space back where it was,
// another build's cache directory untouched. (Damaged payloads, a module
// that cannot be loaded, a child or program that cannot be started:
// e2e_test.cpp, program_test.cpp, tests/fault.)
#include "tests/support/process.h"
#include "tests/support/small_volume.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

std::wstring fixture(const wchar_t* name) {
    return test_executable_directory() + L"\\" + name;
}

// The file bytes of many_files.exe and cache_many.exe: the probe module and
// the tree of many small files (2000 of some 8 KB), as the packer counts
// them.
uint64_t many_files_content_size() {
    std::map<std::wstring, std::string> files;
    read_tree(test_executable_directory() + L"\\many_files", L"", files);
    std::string module;
    read_file(fixture(L"probe.dll"), module);
    uint64_t size = module.size();
    for (const auto& [name, content] : files)
        size += content.size();
    return size;
}

std::string mib_text(uint64_t bytes) {
    char text[32];
    snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

class FailedStartTest : public testing::Test {
  protected:
    void SetUp() override {
        volume_ = environment_text(L"ONEFILE_SMALL_VOLUME");
        if (volume_.empty())
            GTEST_SKIP() << "no small volume (ONEFILE_SMALL_VOLUME): the harness mounts one "
                            "where it may";
        // The tests run as processes of their own, side by side: one volume,
        // one test at a time.
        volume_lock_ = CreateMutexW(nullptr, FALSE, L"onefile-test-small-volume");
        ASSERT_NE(volume_lock_, nullptr);
        DWORD waited = WaitForSingleObject(volume_lock_, 600000);
        ASSERT_TRUE(waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED);
        temp_ = volume_ + L"\\temp";
        // What a test that was cut short may have left.
        DeleteFileW(filler(1).c_str());
        DeleteFileW(filler(2).c_str());
        remove_tree(temp_);
        ASSERT_TRUE(CreateDirectoryW(temp_.c_str(), nullptr));
        free_before_ = free_bytes(volume_);
        ASSERT_GT(free_before_, 48u << 20);
    }
    void TearDown() override {
        if (volume_.empty())
            return;
        DeleteFileW(filler(1).c_str());
        DeleteFileW(filler(2).c_str());
        EXPECT_TRUE(remove_tree(temp_));
        if (volume_lock_ != nullptr) {
            ReleaseMutex(volume_lock_);
            CloseHandle(volume_lock_);
        }
    }
    std::wstring filler(int number) const {
        return volume_ + L"\\filler" + std::to_wstring(number) + L".bin";
    }
    // Runs `exe` with its temporary folder on the volume; `while_running`
    // as run_process has it.
    ProcessResult run(const wchar_t* exe, const std::wstring& arguments,
                      std::function<void(HANDLE)> while_running = nullptr) {
        ProcessOptions options;
        options.environment = {L"TMP=" + temp_, L"TEMP=" + temp_};
        options.limit_ms = 120000;
        options.while_running = std::move(while_running);
        return run_process(fixture(exe), L"\"" + fixture(exe) + L"\" " + arguments, options);
    }
    // Leaves `bytes` free on the volume.
    void leave_free(uint64_t bytes) {
        uint64_t free_now = free_bytes(volume_);
        ASSERT_GT(free_now, bytes);
        EXPECT_TRUE(write_filler(filler(1), free_now - bytes));
        ASSERT_LE(free_bytes(volume_), bytes + (64u << 10));
    }
    // Once the run has made a directory below `below`, takes 6 MiB more.
    std::function<void(HANDLE)> fill_up_once_extracting(const std::wstring& below) {
        return [this, below](HANDLE process) {
            for (int i = 0; i < 60000 && list_directory(below).empty(); ++i) {
                if (WaitForSingleObject(process, 1) == WAIT_OBJECT_0)
                    return;
            }
            EXPECT_TRUE(write_filler(filler(2), 6u << 20));
        };
    }

    std::wstring volume_, temp_;
    HANDLE volume_lock_ = nullptr;
    uint64_t free_before_ = 0;
};

const char disk_full_prefix[] = "Error, couldn't unpack file to target path. ([Error 112] ";

TEST_F(FailedStartTest, APayloadThatCannotFitIsRefusedBeforeAnythingIsWritten) {
    uint64_t content = many_files_content_size();
    ASSERT_GT(content, 16u << 20);
    leave_free(8u << 20);
    for (const wchar_t* exe : {L"many_files.exe", L"cache_many.exe"}) {
        ProcessResult result = run(exe, L"exit 5");
        EXPECT_EQ(result.exit_code, 2u) << narrow(exe) << result.err;
        EXPECT_EQ(result.out, "");
        std::string start = "Error, not enough disk space to unpack to '" + narrow(temp_) + "\\";
        EXPECT_EQ(result.err.rfind(start, 0), 0u) << result.err;
        std::string needed = "': " + mib_text(content) + " needed, ";
        EXPECT_NE(result.err.find(needed), std::string::npos) << result.err;
        EXPECT_EQ(result.err.substr(result.err.size() - 12), " MiB free.\r\n") << result.err;
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
        std::map<std::wstring, std::string> files;
        read_tree(temp_, L"", files);
        EXPECT_TRUE(files.empty()) << narrow(exe);
    }
}

// With an extraction base the space is checked on the base's volume, not on
// the temporary folder's.
TEST_F(FailedStartTest, TheSpaceIsCheckedOnTheExtractionBasesVolume) {
    leave_free(8u << 20);
    std::wstring elsewhere = make_scratch_directory(L"failed_start_temp");
    for (const wchar_t* exe : {L"many_files.exe", L"cache_many.exe"}) {
        ProcessOptions options;
        options.environment = {L"TMP=" + elsewhere, L"TEMP=" + elsewhere,
                               L"MORVEL_ONEFILE_EXTRACT_BASE=" + temp_};
        options.limit_ms = 120000;
        ProcessResult result =
            run_process(fixture(exe), L"\"" + fixture(exe) + L"\" exit 5", options);
        EXPECT_EQ(result.exit_code, 2u) << narrow(exe) << result.err;
        std::string start = "Error, not enough disk space to unpack to '" + narrow(temp_) + "\\";
        EXPECT_EQ(result.err.rfind(start, 0), 0u) << result.err;
        EXPECT_TRUE(list_directory(temp_).empty()) << narrow(exe);
        EXPECT_TRUE(list_directory(elsewhere).empty()) << narrow(exe);
    }
    remove_tree(elsewhere);
}

TEST_F(FailedStartTest, AVolumeThatFillsUpDuringTheExtractionGetsItsSpaceBack) {
    uint64_t content = many_files_content_size();
    ASSERT_GT(content, 16u << 20);
    // Room at the check, and for the files' allocation, but not for 6 MiB
    // more.
    leave_free(content + (2u << 20));
    uint64_t free_at_start = free_bytes(volume_);
    ProcessResult result = run(L"many_files.exe", L"exit 5", fill_up_once_extracting(temp_));
    EXPECT_EQ(result.exit_code, 2u) << result.out << result.err;
    EXPECT_EQ(result.err.rfind(disk_full_prefix, 0), 0u) << result.err;
    EXPECT_TRUE(list_directory(temp_).empty());
    DeleteFileW(filler(2).c_str());
    EXPECT_EQ(free_bytes(volume_), free_at_start);
}

// Cache mode: the cold start's partial directory goes; the directory of
// another build (cache_probe.exe, the same product) stays as it was.
TEST_F(FailedStartTest, ACacheColdStartThatFailsLeavesNoPartialDirectory) {
    ProcessResult other = run(L"cache_probe.exe", L"exit 5");
    ASSERT_EQ(other.exit_code, 5u) << other.err;
    std::wstring root = temp_ + L"\\cache\\Probe";
    std::vector<std::wstring> builds = list_directory(root);
    ASSERT_EQ(builds.size(), 1u);
    std::map<std::wstring, std::string> other_files;
    read_tree(root + L"\\" + builds[0], L"", other_files);

    uint64_t content = many_files_content_size();
    leave_free(content + (2u << 20));
    uint64_t free_at_start = free_bytes(volume_);
    auto another_build_appears = [&](HANDLE process) {
        for (int i = 0; i < 60000 && list_directory(root).size() < 2; ++i) {
            if (WaitForSingleObject(process, 1) == WAIT_OBJECT_0)
                return;
        }
        EXPECT_TRUE(write_filler(filler(2), 6u << 20));
    };
    ProcessResult result = run(L"cache_many.exe", L"exit 5", another_build_appears);
    EXPECT_EQ(result.exit_code, 2u) << result.out << result.err;
    EXPECT_EQ(result.err.rfind(disk_full_prefix, 0), 0u) << result.err;
    EXPECT_EQ(list_directory(root), builds);
    std::map<std::wstring, std::string> after;
    read_tree(root + L"\\" + builds[0], L"", after);
    EXPECT_EQ(after, other_files);
    DeleteFileW(filler(2).c_str());
    EXPECT_EQ(free_bytes(volume_), free_at_start);
}

} // namespace
