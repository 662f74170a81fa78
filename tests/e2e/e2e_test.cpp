// The packed launcher run the way a user runs it: exit codes, the files it
// extracts, the arguments and variables the application sees, the failures
// that end a run, and the cleanup of the target directory.
#include "child/child_lifecycle.h"
#include "child/command_line.h"
#include "child/process_calls.h"
#include "launcher/bounded_text.h"
#include "launcher/run_state.h"
#include "tests/support/scenario.h"

#include <gtest/gtest.h>

#include <shellapi.h>

#include <map>
#include <vector>

namespace {

std::wstring fixture(const wchar_t* name) {
    return test_executable_directory() + L"\\" + name;
}

// A run of a packed launcher with its temporary folder redirected into a
// fresh scratch directory, so that the target directory can be watched.
struct LauncherRun {
    ProcessResult result;
    std::wstring temp;
    // What the run left in its temporary folder.
    std::vector<std::wstring> left_in_temp;
};

LauncherRun run_launcher_exe(const std::wstring& exe, const std::wstring& arguments,
                             ProcessOptions options = {}) {
    LauncherRun run;
    run.temp = make_scratch_directory(L"e2e_temp");
    options.environment.push_back(L"TMP=" + run.temp);
    options.environment.push_back(L"TEMP=" + run.temp);
    std::wstring line = L"\"" + exe + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
    run.result = run_process(exe, line, options);
    run.left_in_temp = list_directory(run.temp);
    return run;
}

class LauncherTest : public testing::Test {
  protected:
    void TearDown() override {
        for (const std::wstring& directory : scratch_)
            remove_tree(directory);
    }
    LauncherRun run(const wchar_t* exe, const std::wstring& arguments,
                    ProcessOptions options = {}) {
        LauncherRun result = run_launcher_exe(fixture(exe), arguments, std::move(options));
        scratch_.push_back(result.temp);
        return result;
    }
    std::wstring scratch(const wchar_t* prefix) {
        scratch_.push_back(make_scratch_directory(prefix));
        return scratch_.back();
    }
    std::vector<std::wstring> scratch_;
};

// A value as the probe dumps it: line feeds written as <LF>.
std::string one_line(std::string text) {
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at))
        text.replace(at, 1, "<LF>");
    return text;
}

// Lines "name=value" of the probe's dump, by name.
std::map<std::string, std::string> parse_dump(const std::string& out) {
    std::map<std::string, std::string> values;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        std::string line = out.substr(start, end - start);
        size_t equals = line.find('=');
        if (equals != std::string::npos)
            values[line.substr(0, equals)] = line.substr(equals + 1);
        start = end == std::string::npos ? out.size() : end + 1;
    }
    return values;
}

struct ExitCase {
    const wchar_t* arguments;
    DWORD exit_code;
};

void PrintTo(const ExitCase& c, std::ostream* os) {
    *os << narrow(c.arguments);
}

class ExitCodeTest : public LauncherTest, public testing::WithParamInterface<ExitCase> {};

TEST_P(ExitCodeTest, ReachesTheUserUnchangedAndTheDirectoryIsGone) {
    LauncherRun result = run(L"probe.exe", GetParam().arguments);
    EXPECT_EQ(result.result.exit_code, GetParam().exit_code);
    EXPECT_TRUE(result.left_in_temp.empty()) << narrow(result.left_in_temp.front());
}

INSTANTIATE_TEST_SUITE_P(Application, ExitCodeTest,
                         testing::Values(ExitCase{L"exit 0", 0}, ExitCase{L"exit 7", 7},
                                         ExitCase{L"exit -5", 0xFFFFFFFBu},
                                         ExitCase{L"exit 0x87654321", 0x87654321u},
                                         ExitCase{L"crash", 0xC0000005u}));

TEST_F(LauncherTest, ExtractsTheTreeByteForByte) {
    std::wstring copy = scratch(L"e2e_copy") + L"\\tree";
    LauncherRun result = run(L"probe.exe", L"copy \"" + copy + L"\"");
    ASSERT_EQ(result.result.exit_code, 0u) << result.result.err;

    std::map<std::wstring, std::string> expected, extracted;
    read_tree(fixture(L"tree"), L"", expected);
    std::string module;
    ASSERT_TRUE(read_file(fixture(L"probe.dll"), module));
    expected[L"probe.dll"] = module;
    read_tree(copy, L"", extracted);
    ASSERT_EQ(extracted.size(), expected.size());
    for (const auto& [name, content] : expected) {
        ASSERT_EQ(extracted.count(name), 1u) << narrow(name);
        EXPECT_EQ(extracted[name], content) << narrow(name);
    }
    EXPECT_EQ(extracted[L"empty.bin"].size(), 0u);
    EXPECT_EQ(extracted[L"data\\big.bin"].size(), 32769u);
    EXPECT_TRUE(result.left_in_temp.empty());
}

TEST_F(LauncherTest, HandOverVariablesAndModulePath) {
    LauncherRun result = run(L"probe.exe", L"dump");
    ASSERT_EQ(result.result.exit_code, 0u) << result.result.err;
    std::map<std::string, std::string> dump = parse_dump(result.result.out);

    std::string directory = narrow(test_executable_directory());
    EXPECT_EQ(dump["MORVEL_ONEFILE_DIRECTORY"], directory);
    EXPECT_EQ(dump["MORVEL_ORIGINAL_ARGV0"], narrow(fixture(L"probe.exe")));
    EXPECT_EQ(dump["MORVEL_ONEFILE_START"], "<absent>");

    const std::string& time_us = dump["MORVEL_ONEFILE_TIME_US"];
    const std::string& random = dump["MORVEL_ONEFILE_RANDOM"];
    const std::string& parent = dump["MORVEL_ONEFILE_PARENT"];
    EXPECT_EQ(time_us.size(), 6u);
    EXPECT_EQ(time_us.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(random.size(), 11u);
    EXPECT_EQ(random.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    EXPECT_NE(parent, dump["pid"]);
    EXPECT_EQ(dump["module"], narrow(result.temp) + "\\onefile_" + parent + "_" + time_us + "_" +
                                  random + "\\probe.dll");
}

TEST_F(LauncherTest, OriginalArgumentZeroIsWhatTheUserTyped) {
    std::wstring temp = scratch(L"e2e_temp");
    ProcessOptions options;
    options.environment = {L"TMP=" + temp, L"TEMP=" + temp};
    ProcessResult result = run_process(fixture(L"probe.exe"), L"probe dump", options);
    ASSERT_EQ(result.exit_code, 0u) << result.err;
    std::map<std::string, std::string> dump = parse_dump(result.out);
    EXPECT_EQ(dump["MORVEL_ORIGINAL_ARGV0"], "probe");
    EXPECT_EQ(dump["argv[0]"], narrow(fixture(L"probe.exe")));
}

// The argument vector that run_code sees for a parent command line: the
// system's own split of that line, empty arguments in their places, argument 0
// being the launcher's module file name.
class ArgumentTest : public LauncherTest, public testing::WithParamInterface<const wchar_t*> {};

TEST_P(ArgumentTest, ApplicationSeesTheUsersArguments) {
    std::wstring line = std::wstring(L"demo dump ") + GetParam();
    LauncherRun launched;
    launched.temp = scratch(L"e2e_temp");
    ProcessOptions options;
    options.environment = {L"TMP=" + launched.temp, L"TEMP=" + launched.temp};
    launched.result = run_process(fixture(L"probe.exe"), line, options);
    ASSERT_EQ(launched.result.exit_code, 0u) << launched.result.err;

    int count = 0;
    wchar_t** split = CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(split, nullptr);
    std::vector<std::string> expected = {narrow(fixture(L"probe.exe"))};
    for (int i = 1; i < count; ++i)
        expected.push_back(one_line(narrow(split[i])));
    LocalFree(split);

    std::map<std::string, std::string> dump = parse_dump(launched.result.out);
    ASSERT_EQ(dump["argc"], std::to_string(expected.size())) << launched.result.out;
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(dump["argv[" + std::to_string(i) + "]"], expected[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(CommandLines, ArgumentTest,
                         testing::Values(L"\"two words\" x", L"a \"\" b", L"\"\"", L"\"\" first",
                                         L"last \"\"", L"\"\" \"\" \"\" x \"\" \"\"",
                                         L"-q -f -o \"\" victim", L"report.txt C:\\data\\in.csv",
                                         L"\"say \\\"hi\\\"\"", L"\"C:\\My Files\\\\\"",
                                         L"a\\\\\\\"b", L"\"a\\\\\\\\\\\"b\"",
                                         L"\"tab\there\" \"new\nline\"", L"trailing\\\\",
                                         L"\"\\\\\\\\\"",
                                         L"caf\u00e9 \u65e5\u672c\u8a9e \"\U0001F600 x\"",
                                         L"a&b %PATH% C:\\dir\\", L"\"\\\"\" \"\t\""));

TEST_F(LauncherTest, StaleOrForeignParentVariableGivesTheParentRole) {
    std::wstring own_pid = std::to_wstring(GetCurrentProcessId());
    for (std::wstring value : {L"4000000000", L"12ab", L"0", L"-5", own_pid.c_str(), L"99999"}) {
        ProcessOptions options;
        options.environment = {L"MORVEL_ONEFILE_PARENT=" + value,
                               L"MORVEL_ONEFILE_RANDOM=..\\..\\evil", L"MORVEL_ONEFILE_TIME_US=1",
                               L"MORVEL_ONEFILE_START=5"};
        LauncherRun result = run(L"probe.exe", L"dump", options);
        ASSERT_EQ(result.result.exit_code, 0u) << narrow(value) << result.result.err;
        std::map<std::string, std::string> dump = parse_dump(result.result.out);
        EXPECT_NE(dump["MORVEL_ONEFILE_PARENT"], narrow(value));
        EXPECT_EQ(dump["MORVEL_ONEFILE_RANDOM"].size(), 11u) << narrow(value);
        EXPECT_EQ(dump["MORVEL_ONEFILE_TIME_US"].size(), 6u);
        EXPECT_EQ(dump["MORVEL_ONEFILE_START"], "<absent>");
        EXPECT_TRUE(result.left_in_temp.empty());
    }
}

TEST_F(LauncherTest, TheSameExecutableStartedByTheApplicationIsAChild) {
    LauncherRun result = run(L"probe.exe", L"spawn dump");
    ASSERT_EQ(result.result.exit_code, 0u) << result.result.err;
    std::map<std::string, std::string> dump = parse_dump(result.result.out);
    // The spawned process ran the module itself, from the same directory.
    EXPECT_EQ(dump["spawned"], dump["pid"]);
    EXPECT_NE(dump["module"].find("\\onefile_" + dump["MORVEL_ONEFILE_PARENT"] + "_"),
              std::string::npos);
    EXPECT_TRUE(result.left_in_temp.empty());
}

TEST_F(LauncherTest, DependencyBesideTheModuleIsFound) {
    LauncherRun result = run(L"uses_dep.exe", L"");
    EXPECT_EQ(result.result.exit_code, 42u) << result.result.out << result.result.err;
    EXPECT_TRUE(result.left_in_temp.empty());
}

TEST_F(LauncherTest, DependencyOnlyInTheCurrentDirectoryIsNotLoaded) {
    std::wstring current = scratch(L"e2e_cwd");
    ASSERT_TRUE(
        CopyFileW(fixture(L"depdir\\dep.dll").c_str(), (current + L"\\dep.dll").c_str(), FALSE));
    ProcessOptions options;
    options.directory = current;
    LauncherRun result = run(L"nodep.exe", L"", options);
    EXPECT_EQ(result.result.exit_code, 2u);
    EXPECT_EQ(result.result.err.rfind("Error, load DLL. ([Error 126] ", 0), 0u)
        << result.result.err;
    EXPECT_TRUE(result.left_in_temp.empty());
}

struct FailureCase {
    const wchar_t* exe;
    std::string out;
    std::string err_prefix;
    bool creates_nothing;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << narrow(c.exe);
}

class FailureTest : public LauncherTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(FailureTest, ExactTextAndExitCodeTwo) {
    const FailureCase& c = GetParam();
    LauncherRun result = run(c.exe, L"");
    EXPECT_EQ(result.result.exit_code, 2u);
    EXPECT_EQ(result.result.out, c.out);
    EXPECT_EQ(result.result.err.rfind(c.err_prefix, 0), 0u) << result.result.err;
    if (!c.err_prefix.empty()) {
        EXPECT_EQ(result.result.err.substr(result.result.err.size() - 3), ")\r\n");
    } else {
        EXPECT_EQ(result.result.err, "");
    }
    if (c.creates_nothing) {
        EXPECT_TRUE(result.left_in_temp.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, FailureTest,
    testing::Values(
        FailureCase{L"bad_magic.exe", "Error, couldn't find attached data header.\r\n", "", true},
        FailureCase{L"not_dll.exe", "", "Error, load DLL. ([Error 193] ", true},
        FailureCase{L"no_entry_point.exe", "Error, DLL entry point not found.\r\n", "", true},
        FailureCase{L"no_entries.exe", "Error, attached data holds no application module.\r\n", "",
                    true},
        FailureCase{L"truncated.exe", "Error, couldn't decode attached data.\r\n", "", false}));

// The child's start and exit code through the process-call seam, where the
// failure cannot be produced for real.
BOOL WINAPI refuse_create_process(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                                  BOOL, DWORD, LPVOID, LPCWSTR, LPSTARTUPINFOW,
                                  LPPROCESS_INFORMATION) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

BOOL WINAPI unreadable_exit_code(HANDLE, LPDWORD) {
    return FALSE;
}

ONEFILE_SCENARIO(launch_failure) {
    std::wstring directory = make_scratch_directory(L"e2e_launch");
    copy_text(target_directory_path, target_directory_capacity, directory.c_str());
    cleanup_armed = true;
    process_calls.CreateProcessW = refuse_create_process;
    return run_child_instance();
}

// The child started here is this executable again, which exits at once.
ONEFILE_SCENARIO(exit_code_unreadable) {
    if (GetEnvironmentVariableW(L"E2E_NESTED", nullptr, 0) != 0)
        return 7;
    SetEnvironmentVariableW(L"E2E_NESTED", L"1");
    process_calls.GetExitCodeProcess = unreadable_exit_code;
    return run_child_instance();
}

TEST(ChildLifecycleTest, ChildThatCannotBeStartedIsReported) {
    ProcessResult result = run_scenario("launch_failure");
    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("Error, couldn't launch child ([Error 5] ", 0), 0u) << result.err;
}

TEST(ChildLifecycleTest, UnreadableExitCodeGivesOne) {
    ProcessResult result = run_scenario("exit_code_unreadable");
    EXPECT_EQ(result.exit_code, 1u) << result.err;
}

} // namespace
