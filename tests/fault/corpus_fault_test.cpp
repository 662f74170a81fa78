// Damaged payloads, each cut or flipped at a different place of its frame
// (see CMakeLists.txt), run as launchers: every one ends with its message on
// standard output (the decode error but for one) and exit code 2, within a
// bound, and none runs the application. Two payloads at the edge of the
// format run normally.
#include "tests/fault/fault_process.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::wstring fixture(const wchar_t* name) {
    return test_executable_directory() + L"\\" + name;
}

class CorpusFaultTest : public testing::Test {
  protected:
    void TearDown() override { remove_tree(base_); }
    void SetUp() override { ASSERT_TRUE(CreateDirectoryW(temp_.c_str(), nullptr)); }
    std::wstring base_ = make_scratch_directory(L"fault_corpus");
    std::wstring temp_ = base_ + L"\\temp";
};

struct DamagedCase {
    const wchar_t* exe;
    std::string out;
};

void PrintTo(const DamagedCase& c, std::ostream* os) {
    *os << narrow(c.exe);
}

// The test name of a fixture: its file name without ".exe".
std::string case_name(const wchar_t* exe) {
    std::string name = narrow(exe);
    return name.substr(0, name.size() - 4);
}

class DamagedPayloadTest : public testing::WithParamInterface<DamagedCase>,
                           public CorpusFaultTest {};

// The application would return 5; a damaged payload never gets that far.
TEST_P(DamagedPayloadTest, EndsWithItsMessageAndExitCodeTwo) {
    ProcessResult run = run_bounded(fixture(GetParam().exe), L"exit 5", temp_);
    ASSERT_TRUE(run.started);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exit_code, 2u);
    EXPECT_EQ(run.out, GetParam().out);
    EXPECT_EQ(run.err, "");
}

const std::string decode_error = "Error, couldn't decode attached data.\r\n";

// A frame cut right after its header is continued by the fill and the length
// marker behind it: the zeros read as empty raw blocks, the marker as the
// header of a raw block of 512 bytes, of which only 5 are left. A block is
// decoded whole or not at all, so that is the decode error too, not an
// empty entry stream made of the block's first bytes.
INSTANTIATE_TEST_SUITE_P(Corpus, DamagedPayloadTest,
                         testing::Values(DamagedCase{L"empty_frame.exe", decode_error},
                                         DamagedCase{L"frame_magic_only.exe", decode_error},
                                         DamagedCase{L"frame_header_only.exe", decode_error},
                                         DamagedCase{L"cut_block_header.exe", decode_error},
                                         DamagedCase{L"cut_first_block.exe", decode_error},
                                         DamagedCase{L"cut_last_block.exe", decode_error},
                                         DamagedCase{L"cut_checksum.exe", decode_error},
                                         DamagedCase{L"flipped_window.exe", decode_error},
                                         DamagedCase{L"flipped_block_header.exe", decode_error},
                                         DamagedCase{L"flipped_checksum.exe", decode_error},
                                         DamagedCase{L"size_one_past.exe", decode_error}),
                         [](const testing::TestParamInfo<DamagedCase>& parameter) {
                             return case_name(parameter.param.exe);
                         });

class EdgePayloadTest : public testing::WithParamInterface<const wchar_t*>,
                        public CorpusFaultTest {};

// The largest window that a decoder with default parameters accepts (2^27,
// descriptor 0x88), and bytes after the end marker inside the frame, which
// are never read: the application runs and the directory is removed.
TEST_P(EdgePayloadTest, RunsTheApplication) {
    ProcessResult run = run_bounded(fixture(GetParam()), L"exit 5", temp_);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exit_code, 5u) << run.out << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(first_entry(temp_), L"");
}

INSTANTIATE_TEST_SUITE_P(Corpus, EdgePayloadTest,
                         testing::Values(L"largest_window.exe", L"after_end_marker.exe"),
                         [](const testing::TestParamInfo<const wchar_t*>& parameter) {
                             return case_name(parameter.param);
                         });

} // namespace
