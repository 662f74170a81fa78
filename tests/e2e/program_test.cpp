// Launchers packed with --exe, run the way a user runs them: the program
// starts from the target directory with the user's arguments, current
// directory, environment and standard handles; its exit code comes back
// whole; what it leaves running ends with it; a program that cannot start is
// reported with the system's reason. (Ctrl+C: interrupt_test.cpp; console
// situations: tests/console/launcher_console_test.cpp.)
#include "tests/e2e/probe_dump.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

std::wstring fixture(const wchar_t* name) {
    return test_executable_directory() + L"\\" + name;
}

// Each test runs launchers with a temporary folder and a current directory
// of its own.
class ProgramTest : public testing::Test {
  protected:
    void TearDown() override {
        remove_tree(temp_);
        remove_tree(current_);
    }
    // Runs launcher `exe` with the command line `line` (argument 0 included).
    ProcessResult run_line(const wchar_t* exe, const std::wstring& line) {
        ProcessOptions options;
        options.environment = {L"TMP=" + temp_, L"TEMP=" + temp_};
        options.directory = current_;
        return run_process(fixture(exe), line, options);
    }
    ProcessResult run(const wchar_t* exe, const std::wstring& arguments) {
        return run_line(exe, L"\"" + fixture(exe) + L"\" " + arguments);
    }
    std::vector<std::wstring> left_in_temp() { return list_directory(temp_); }
    std::wstring temp_ = make_scratch_directory(L"e2e_program_temp");
    std::wstring current_ = make_scratch_directory(L"e2e_program_current");
};

struct ProgramExit {
    const wchar_t* exe;
    const wchar_t* arguments;
    DWORD exit_code;
};

void PrintTo(const ProgramExit& c, std::ostream* os) {
    *os << narrow(c.exe) << " " << narrow(c.arguments);
}

class ProgramExitTest : public ProgramTest, public testing::WithParamInterface<ProgramExit> {};

TEST_P(ProgramExitTest, ReachesTheUserWholeAndTheDirectoryIsGone) {
    ProcessResult result = run(GetParam().exe, GetParam().arguments);
    EXPECT_EQ(result.exit_code, GetParam().exit_code) << result.err;
    EXPECT_TRUE(left_in_temp().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ProgramExitTest,
    testing::Values(ProgramExit{L"program.exe", L"exit 0", 0},
                    ProgramExit{L"program.exe", L"exit 7", 7},
                    ProgramExit{L"program.exe", L"exit 0xC0000005", 0xC0000005u},
                    ProgramExit{L"program.exe", L"exit 0x87654321", 0x87654321u},
                    ProgramExit{L"program.exe", L"crash", 0xC0000005u},
                    ProgramExit{L"runtime_program.exe", L"exit 7", 7},
                    ProgramExit{L"runtime_program.exe", L"crash", 0xC0000005u},
                    ProgramExit{L"gui_program.exe", L"exit 7", 7},
                    ProgramExit{L"gui_program.exe", L"exit 0xC0000005", 0xC0000005u}));

// The program's arguments for a launcher command line: argument 0 as the user
// gave it, then the system's own split of the line, empty arguments in their
// places. Its current directory is the user's; it runs from the target
// directory; it inherits the environment (the launcher's own variables
// among it) and the standard handles (its dump comes through the test's
// pipe), console program and GUI program alike.
struct ProgramLine {
    const wchar_t* exe;
    const char* path_in_target;
};

class ProgramArgumentTest
    : public ProgramTest,
      public testing::WithParamInterface<std::tuple<ProgramLine, const wchar_t*>> {};

TEST_P(ProgramArgumentTest, ProgramSeesTheUsersArgumentsAndSurroundings) {
    const ProgramLine& program = std::get<0>(GetParam());
    std::wstring line = std::wstring(L"demo dump ") + std::get<1>(GetParam());
    ProcessResult result = run_line(program.exe, line);
    ASSERT_EQ(result.exit_code, 0u) << result.err;

    std::vector<std::string> expected = {"demo"};
    for (const std::string& argument : dumped_arguments_after_zero(line))
        expected.push_back(argument);

    std::map<std::string, std::string> dump = parse_dump(result.out);
    ASSERT_EQ(dump["argc"], std::to_string(expected.size())) << result.out;
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(dump["argv[" + std::to_string(i) + "]"], expected[i]) << i;
    EXPECT_EQ(dump["cwd"], narrow(current_));
    std::string exe = dump["exe"];
    std::string target_start = narrow(temp_) + "\\onefile_";
    EXPECT_EQ(exe.rfind(target_start, 0), 0u) << exe;
    EXPECT_EQ(exe.size() - exe.rfind(program.path_in_target), strlen(program.path_in_target))
        << exe;
    EXPECT_EQ(dump["MORVEL_ONEFILE_DIRECTORY"], narrow(test_executable_directory()));
    EXPECT_TRUE(left_in_temp().empty());
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, ProgramArgumentTest,
    testing::Combine(
        testing::Values(ProgramLine{L"program.exe", "\\bin\\probe_program.exe"},
                        ProgramLine{L"runtime_program.exe", "\\bin\\probe_runtime_program.exe"},
                        ProgramLine{L"gui_program.exe", "\\bin\\probe_gui_program.exe"}),
        testing::ValuesIn(argument_lines)),
    [](const testing::TestParamInfo<ProgramArgumentTest::ParamType>& param_info) {
        std::string exe = narrow(std::get<0>(param_info.param).exe);
        return exe.substr(0, exe.find('.')) + "_" + std::to_string(param_info.index);
    });

// A process that the program starts and leaves running would hold the target
// directory (its image lies there): the job ends it with the program's
// process tree, and the directory goes. One that asks to break away may, and
// outlives the launcher.
bool process_ended(DWORD process_id, DWORD wait_ms) {
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, process_id);
    if (process == nullptr)
        return true;
    bool ended = WaitForSingleObject(process, wait_ms) == WAIT_OBJECT_0;
    if (!ended)
        TerminateProcess(process, 1);
    CloseHandle(process);
    return ended;
}

DWORD lingering_process(const std::wstring& pid_file) {
    std::string text;
    return read_file(pid_file, text) && !text.empty() ? std::stoul(text) : 0;
}

TEST_F(ProgramTest, AProcessLeftRunningEndsWithTheLauncher) {
    std::wstring pid_file = current_ + L"\\lingering.txt";
    ProcessResult result = run(L"program.exe", L"outlive \"" + pid_file + L"\"");
    EXPECT_EQ(result.exit_code, 0u) << result.err;
    DWORD lingering = lingering_process(pid_file);
    ASSERT_NE(lingering, 0u);
    EXPECT_TRUE(process_ended(lingering, 5000));
    EXPECT_TRUE(left_in_temp().empty());
}

TEST_F(ProgramTest, AProcessThatBreaksAwayOutlivesTheLauncher) {
    std::wstring pid_file = current_ + L"\\lingering.txt";
    ProcessResult result = run(L"program.exe", L"outlive \"" + pid_file + L"\" breakaway");
    EXPECT_EQ(result.exit_code, 0u) << "the program could not start it: " << result.err;
    DWORD lingering = lingering_process(pid_file);
    ASSERT_NE(lingering, 0u);
    // Still running after the launcher's end; ended here.
    EXPECT_FALSE(process_ended(lingering, 0));
}

// The image's SizeOfImage is zero: the system refuses to start it. The
// runner's one line names the program and the system's reason; the launcher
// ends with 2 and, the child having ended, still removes the directory.
TEST_F(ProgramTest, AProgramThatCannotStartIsReported) {
    ProcessResult result = run(L"damaged_program.exe", L"exit 0");
    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_EQ(result.out, "");
    std::string start = "Error, couldn't launch program '" + narrow(temp_) + "\\onefile_";
    std::string end =
        "\\bin\\damaged.exe' ([Error 193] " + system_text(ERROR_BAD_EXE_FORMAT) + ")\r\n";
    ASSERT_GE(result.err.size(), start.size() + end.size()) << result.err;
    EXPECT_EQ(result.err.substr(0, start.size()), start) << result.err;
    EXPECT_EQ(result.err.substr(result.err.size() - end.size()), end) << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    EXPECT_TRUE(left_in_temp().empty());
}

// Per run, the launcher that the caller started runs the program itself:
// two processes a call, the program's parent the launcher and the
// launcher's parent the caller.
TEST_F(ProgramTest, TheProgramsParentIsTheLauncherThatTheCallerStarted) {
    DWORD launcher = 0;
    ProcessOptions options;
    options.environment = {L"TMP=" + temp_, L"TEMP=" + temp_};
    options.while_running = [&launcher](HANDLE process) { launcher = GetProcessId(process); };
    ProcessResult result = run_process(fixture(L"program.exe"),
                                       L"\"" + fixture(L"program.exe") + L"\" parents", options);
    EXPECT_EQ(result.exit_code, 0u) << result.err;
    EXPECT_EQ(result.out, "parent=" + std::to_string(launcher) +
                              " grandparent=" + std::to_string(GetCurrentProcessId()) + "\n");
}

// The job that holds the program is the launcher's own: ending the
// launcher's process (as Task Manager or taskkill /f /pid do) ends the
// program with it.
TEST_F(ProgramTest, EndingTheLauncherEndsTheProgram) {
    std::wstring pid_file = current_ + L"\\program.txt";
    DWORD program = 0;
    ProcessOptions options;
    options.environment = {L"TMP=" + temp_, L"TEMP=" + temp_};
    options.output_files = current_ + L"\\output";
    options.limit_ms = 60000;
    options.while_running = [&](HANDLE launcher) {
        for (int i = 0; i < 600 && lingering_process(pid_file) == 0; ++i)
            Sleep(100);
        program = lingering_process(pid_file);
        TerminateProcess(launcher, 1);
    };
    run_process(fixture(L"program.exe"),
                L"\"" + fixture(L"program.exe") + L"\" linger \"" + pid_file + L"\"", options);
    ASSERT_NE(program, 0u) << "the program did not start";
    EXPECT_TRUE(process_ended(program, 5000)) << "the program outlived its launcher";
}

} // namespace
