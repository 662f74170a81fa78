// A damaged payload is found before the application runs; a signed launcher
// runs like the unsigned one.
#include "tests/support/process.h"

#include <gtest/gtest.h>

namespace {

std::wstring fixture(const wchar_t* name) {
    return test_executable_directory() + L"\\" + name;
}

// Runs a packed launcher with its temporary folder in a fresh scratch
// directory, removed afterwards (a failed run leaves its target directory).
ProcessResult run_fixture(const wchar_t* exe, const std::wstring& arguments) {
    std::wstring temp = make_scratch_directory(L"integrity_temp");
    ProcessOptions options;
    options.environment = {L"TMP=" + temp, L"TEMP=" + temp};
    std::wstring path = fixture(exe);
    ProcessResult result = run_process(path, L"\"" + path + L"\" " + arguments, options);
    remove_tree(temp);
    return result;
}

class DamagedPayload : public testing::TestWithParam<const wchar_t*> {};

// The probe's dump would print its arguments: the application never ran.
// The same pack before the damage runs.
TEST_P(DamagedPayload, EndsInTheDecodeErrorBeforeTheApplicationRuns) {
    ProcessResult result = run_fixture(GetParam(), L"dump");
    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_EQ(result.out, "Error, couldn't decode attached data.\r\n");
    EXPECT_EQ(result.err, "");

    ProcessResult intact = run_fixture((L"intact_" + std::wstring(GetParam())).c_str(), L"exit 5");
    EXPECT_EQ(intact.exit_code, 5u);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DamagedPayload,
                         testing::Values(L"damaged_checksum.exe", L"damaged_content.exe"),
                         [](const auto& test) {
                             std::string name = narrow(test.param);
                             return name.substr(0, name.find('.'));
                         });

TEST(SignedLauncher, RunsAndExtractsLikeTheUnsignedOne) {
    if (!ONEFILE_SIGNED_FIXTURE)
        GTEST_SKIP() << "osslsigncode or openssl was missing at build time";
    ProcessResult exit_code = run_fixture(L"signed.exe", L"exit 7");
    EXPECT_EQ(exit_code.exit_code, 7u);

    ProcessResult dump = run_fixture(L"signed.exe", L"dump \"two words\"");
    EXPECT_EQ(dump.exit_code, 0u) << dump.out << dump.err;
    EXPECT_NE(dump.out.find("argv[2]=two words\n"), std::string::npos) << dump.out;
    EXPECT_NE(dump.out.find("\\probe.dll\n"), std::string::npos) << dump.out;

    std::wstring copy = make_scratch_directory(L"integrity_copy");
    ProcessResult copied = run_fixture(L"signed.exe", L"copy \"" + copy + L"\\tree\"");
    EXPECT_EQ(copied.exit_code, 0u);
    std::string readme;
    EXPECT_TRUE(read_file(copy + L"\\tree\\readme.txt", readme));
    EXPECT_EQ(readme, "hello from the payload\n");
    std::string big;
    EXPECT_TRUE(read_file(copy + L"\\tree\\data\\big.bin", big));
    EXPECT_EQ(big.size(), 32769u);
    remove_tree(copy);
}

} // namespace
