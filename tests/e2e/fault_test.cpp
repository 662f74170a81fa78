// Faults end to end: damaged payloads, limits of entry names, a failing file
// creation, and a child that is ended from outside. Each ends as the launcher
// specifies it, never with a crash or a hang.
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs packed launchers from the test executable's directory, with TMP and TEMP pointing into a
// scratch directory, and compares exit code, output and leftover entries with exact expectations.
// Most tests go through the fixture class's run(), which waits for the launcher and captures both
// streams. The termination test instead starts the launcher directly, because it must act on the
// child while the launcher is still running. Since each launcher unpacks below the scratch
// directory, an empty listing of it afterwards shows that the launcher cleaned up.
std::wstring fixture(const wchar_t* name) {
    return test_executable_directory() + L"\\" + name;
}

class FaultTest : public testing::Test {
  protected:
    // Runs after a failed ASSERT as well, so whatever a refused or broken start left behind goes
    // with the scratch directory.
    void TearDown() override { remove_tree(temp_); }
    ProcessResult run(const wchar_t* exe, const std::wstring& arguments) {
        ProcessOptions options;
        // Both variables are set, so the target directory lands in temp_ whichever of them is
        // consulted.
        options.environment = {L"TMP=" + temp_, L"TEMP=" + temp_};
        return run_process(fixture(exe), L"\"" + fixture(exe) + L"\" " + arguments, options);
    }
    // GoogleTest builds a new fixture object for each test, so this initializer runs once per
    // test.
    std::wstring temp_ = make_scratch_directory(L"e2e_fault");
};

struct DamagedCase {
    const wchar_t* exe;
    DWORD exit_code;
    std::string out;
};

// GoogleTest finds this by argument-dependent lookup and shows the launcher's name for a failing
// case; without it the struct would be printed as raw bytes.
void PrintTo(const DamagedCase& c, std::ostream* os) {
    *os << narrow(c.exe);
}

class DamagedPayloadTest : public FaultTest, public testing::WithParamInterface<DamagedCase> {};

// Nothing of the application runs: the message of the reader, on standard
// output, exit code 2; or the silent abnormal stop (3) of a name past the limit.
TEST_P(DamagedPayloadTest, EndsWithItsMessageAndExitCode) {
    // A running application would answer "dump" with output of its own, so the exact comparison of
    // standard output also shows that it never started.
    ProcessResult result = run(GetParam().exe, L"dump");
    EXPECT_EQ(result.exit_code, GetParam().exit_code);
    EXPECT_EQ(result.out, GetParam().out);
    EXPECT_EQ(result.err, "");
}

const std::string decode_error = "Error, couldn't decode attached data.\r\n";

INSTANTIATE_TEST_SUITE_P(Corpus, DamagedPayloadTest,
                         testing::Values(DamagedCase{L"window_above_limit.exe", 2, decode_error},
                                         DamagedCase{L"size_beyond_stream.exe", 2, decode_error},
                                         DamagedCase{L"no_end_marker.exe", 2, decode_error},
                                         DamagedCase{L"flipped_frame.exe", 2, decode_error},
                                         DamagedCase{L"truncated.exe", 2, decode_error},
                                         DamagedCase{
                                             L"bad_magic.exe", 2,
                                             "Error, couldn't find attached data header.\r\n"},
                                         DamagedCase{L"name_past_limit.exe", 3, ""}));

TEST_F(FaultTest, NameOfTheLongestLengthIsExtracted) {
    std::wstring copy = make_scratch_directory(L"e2e_fault_copy") + L"\\tree";
    ProcessResult result = run(L"name_at_limit.exe", L"copy \"" + copy + L"\"");
    EXPECT_EQ(result.exit_code, 0u) << result.err;
    std::wstring name;
    // 511 directories of two characters each ("d" and a backslash) make 1022; the final "x" brings
    // the name to 1023.
    for (int i = 0; i < 511; ++i)
        name += L"d\\";
    name += L"x";
    ASSERT_EQ(name.size(), 1023u);
    std::string content;
    EXPECT_TRUE(read_file(copy + L"\\" + name, content));
    EXPECT_EQ(content, "hello from the payload\n");
    EXPECT_TRUE(list_directory(temp_).empty());
    // Cuts the five characters of "\tree", so the scratch directory itself goes, not just the
    // copied tree in it.
    remove_tree(copy.substr(0, copy.size() - 5));
}

// The entry "caf\u00e9" is a file, so the next entry cannot be created in a
// directory of that name.
TEST_F(FaultTest, FileInTheWayOfADirectoryIsReportedWithItsPath) {
    ProcessResult result = run(L"file_in_the_way.exe", L"dump");
    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_EQ(result.out, "");
    // The part of the directory name after "onefile_" is not fixed, so only the two ends of the
    // message are compared.
    std::string prefix = "Error, failed to open '" + narrow(temp_) + "\\onefile_";
    std::string suffix = "\\caf\xc3\xa9\\b.txt' for writing.\r\n";
    EXPECT_EQ(result.err.rfind(prefix, 0), 0u) << result.err;
    // Must stop the test here: with a shorter message the unsigned subtraction below would wrap
    // and substr would throw.
    ASSERT_GE(result.err.size(), suffix.size());
    EXPECT_EQ(result.err.substr(result.err.size() - suffix.size()), suffix) << result.err;
}

TEST_F(FaultTest, ChildThatExitsWithTwoGivesTwo) {
    // 2 is also the launcher's own error code, as in the tests above; coming from the application
    // it must still pass through, with the directory removed.
    ProcessResult result = run(L"probe.exe", L"exit 2");
    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_TRUE(list_directory(temp_).empty());
}

// The child instance is terminated by someone else while the application
// runs: its exit status becomes the launcher's, and the directory is removed.
TEST_F(FaultTest, ChildTerminatedFromOutside) {
    // The marker lies beside temp_, not in it, so that it cannot count as a leftover in the final
    // listing; the process id keeps parallel test processes apart.
    std::wstring marker = temp_ + L"\\..\\e2e_fault_pid_" + std::to_wstring(GetCurrentProcessId());
    DeleteFileW(marker.c_str());
    ProcessOptions options;
    options.environment = {L"TMP=" + temp_, L"TEMP=" + temp_};
    std::wstring exe = fixture(L"probe.exe");
    std::wstring line = L"\"" + exe + L"\" wait \"" + marker + L"\" 60000";

    // The handle has to be inheritable, as the launcher receives it as its standard input, output
    // and error.
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE null_device = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, 0, &inheritable,
                                     OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = null_device;
    PROCESS_INFORMATION launcher = {};
    SetEnvironmentVariableW(L"TMP", temp_.c_str());
    wchar_t saved_temp[4096];
    DWORD saved_length = GetEnvironmentVariableW(L"TEMP", saved_temp, 4096);
    // CreateProcessW below gets no environment block, so the launcher inherits this process's
    // variables as they are at that moment.
    SetEnvironmentVariableW(L"TEMP", temp_.c_str());
    ASSERT_TRUE(CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                               nullptr, &startup, &launcher));
    SetEnvironmentVariableW(L"TMP", saved_length ? saved_temp : nullptr);
    SetEnvironmentVariableW(L"TEMP", saved_length ? saved_temp : nullptr);
    CloseHandle(null_device);

    std::string pid;
    // Waits up to 30 seconds (3000 times 10 ms); an empty file counts as not ready, since it may
    // exist before the process id is written.
    for (int i = 0; i < 3000 && (!read_file(marker, pid) || pid.empty()); ++i)
        Sleep(10);
    ASSERT_FALSE(pid.empty());
    HANDLE child = OpenProcess(PROCESS_TERMINATE, FALSE, std::stoul(pid));
    ASSERT_NE(child, nullptr);
    // An unusual status, so that finding it again as the launcher's exit code shows it came from
    // the terminated child.
    EXPECT_TRUE(TerminateProcess(child, 0xDEAD));
    CloseHandle(child);

    // The bound turns a launcher that hangs after losing its child into a failed test.
    ASSERT_EQ(WaitForSingleObject(launcher.hProcess, 30000), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD exit_code = 0;
    GetExitCodeProcess(launcher.hProcess, &exit_code);
    CloseHandle(launcher.hThread);
    CloseHandle(launcher.hProcess);
    DeleteFileW(marker.c_str());
    EXPECT_EQ(exit_code, 0xDEADu);
    EXPECT_TRUE(list_directory(temp_).empty());
}

} // namespace
