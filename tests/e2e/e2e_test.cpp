// The packed launcher run the way a user runs it: exit codes, the files it
// extracts, the arguments and variables the application sees, the failures
// that end a run, and the cleanup of the target directory.
#include "base/bounded_text.h"
#include "base/run_state.h"
#include "child/child_lifecycle.h"
#include "child/command_line.h"
#include "child/process_calls.h"
#include "tests/e2e/probe_dump.h"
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

// What probe.exe carries, by relative path: the probe's tree and the module.
std::map<std::wstring, std::string> probe_payload_files() {
    std::map<std::wstring, std::string> files;
    read_tree(fixture(L"tree"), L"", files);
    read_file(fixture(L"probe.dll"), files[L"probe.dll"]);
    return files;
}

// Whether the files below `directory` are exactly `expected`, byte for byte.
testing::AssertionResult tree_is(const std::wstring& directory,
                                 const std::map<std::wstring, std::string>& expected) {
    std::map<std::wstring, std::string> found;
    read_tree(directory, L"", found);
    for (const auto& [name, content] : expected) {
        auto it = found.find(name);
        if (it == found.end())
            return testing::AssertionFailure() << narrow(name) << " is missing";
        if (it->second != content)
            return testing::AssertionFailure() << narrow(name) << " differs";
    }
    if (found.size() != expected.size())
        return testing::AssertionFailure()
               << found.size() << " files instead of " << expected.size();
    return testing::AssertionSuccess();
}

TEST_F(LauncherTest, ExtractsTheTreeByteForByte) {
    std::wstring copy = scratch(L"e2e_copy") + L"\\tree";
    LauncherRun result = run(L"probe.exe", L"copy \"" + copy + L"\"");
    ASSERT_EQ(result.result.exit_code, 0u) << result.result.err;

    std::map<std::wstring, std::string> expected = probe_payload_files();
    EXPECT_TRUE(tree_is(copy, expected));
    EXPECT_EQ(expected[L"empty.bin"].size(), 0u);
    EXPECT_EQ(expected[L"data\\big.bin"].size(), 32769u);
    EXPECT_TRUE(result.left_in_temp.empty());
}

// The per-run values that named a target directory, read back from the path
// of the module in it: <temp>\onefile_<parent>_<time_us>_<random>\probe.dll.
struct TargetName {
    std::string parent;
    std::string time_us;
    std::string random;
};

testing::AssertionResult parse_target_name(const std::string& module, const std::wstring& temp,
                                           TargetName& name) {
    std::string prefix = narrow(temp) + "\\onefile_";
    std::string suffix = "\\probe.dll";
    if (module.rfind(prefix, 0) != 0 || module.size() < prefix.size() + suffix.size() ||
        module.compare(module.size() - suffix.size(), suffix.size(), suffix) != 0)
        return testing::AssertionFailure()
               << "not a target directory of " << narrow(temp) << ": " << module;
    std::string directory =
        module.substr(prefix.size(), module.size() - prefix.size() - suffix.size());
    size_t first = directory.find('_');
    // The random tag may hold '_' itself; the time is six digits.
    if (first == std::string::npos || directory.size() < first + 9 || directory[first + 7] != '_')
        return testing::AssertionFailure() << "not onefile_<pid>_<time>_<tag>: " << directory;
    name.parent = directory.substr(0, first);
    name.time_us = directory.substr(first + 1, 6);
    name.random = directory.substr(first + 8);
    return testing::AssertionSuccess();
}

// The application sees where the launcher lies and how it was called; the
// values that named the run's directory were removed before it was entered.
TEST_F(LauncherTest, HandOverVariablesAndModulePath) {
    LauncherRun result = run(L"probe.exe", L"dump");
    ASSERT_EQ(result.result.exit_code, 0u) << result.result.err;
    std::map<std::string, std::string> dump = parse_dump(result.result.out);

    std::string directory = narrow(test_executable_directory());
    EXPECT_EQ(dump["MORVEL_ONEFILE_DIRECTORY"], directory);
    EXPECT_EQ(dump["MORVEL_ORIGINAL_ARGV0"], narrow(fixture(L"probe.exe")));
    for (const char* name : {"MORVEL_ONEFILE_PARENT", "MORVEL_ONEFILE_START",
                             "MORVEL_ONEFILE_TIME_US", "MORVEL_ONEFILE_RANDOM"})
        EXPECT_EQ(dump[name], "<absent>") << name;

    TargetName name;
    ASSERT_TRUE(parse_target_name(dump["module"], result.temp, name));
    EXPECT_EQ(name.parent.find_first_not_of("0123456789"), std::string::npos) << name.parent;
    EXPECT_NE(name.parent, dump["pid"]);
    EXPECT_EQ(name.time_us.find_first_not_of("0123456789"), std::string::npos) << name.time_us;
    EXPECT_EQ(name.random.size(), 11u);
    EXPECT_EQ(name.random.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
}

// The child instance loads no window code for the launcher (only the parent
// has the session end window), so the application gets the session's end as
// it would alone: a console program without user32.dll gets the console's
// logoff and shutdown events.
TEST_F(LauncherTest, TheChildInstanceLeavesUser32Unloaded) {
    LauncherRun result = run(L"probe.exe", L"dump");
    ASSERT_EQ(result.result.exit_code, 0u) << result.result.err;
    EXPECT_EQ(parse_dump(result.result.out)["user32"], "absent");
}

// The launcher's icon (the default one, every image stored as PNG) as the
// system's icon loader reads it from the file at the sizes that windows, the
// taskbar and the shell ask for: the image of that size, the parcel's
// square opaque in the middle, the corners clear.
TEST(LauncherIconTest, LoadsAtEachSizeOfTheDefaultIcon) {
    HMODULE image = LoadLibraryExW(fixture(L"probe.exe").c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(image, nullptr) << GetLastError();
    for (int size : {16, 24, 32, 48, 64}) {
        HICON icon = static_cast<HICON>(
            LoadImageW(image, MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
        ASSERT_NE(icon, nullptr) << size << ": " << GetLastError();
        ICONINFO info = {};
        ASSERT_TRUE(GetIconInfo(icon, &info)) << size;
        BITMAPINFO format = {};
        format.bmiHeader.biSize = sizeof format.bmiHeader;
        format.bmiHeader.biWidth = size;
        format.bmiHeader.biHeight = -size; // top-down
        format.bmiHeader.biPlanes = 1;
        format.bmiHeader.biBitCount = 32;
        format.bmiHeader.biCompression = BI_RGB;
        std::vector<uint32_t> pixels(static_cast<size_t>(size) * size);
        HDC context = CreateCompatibleDC(nullptr);
        BITMAP colour = {};
        GetObjectW(info.hbmColor, sizeof colour, &colour);
        int rows =
            GetDIBits(context, info.hbmColor, 0, size, pixels.data(), &format, DIB_RGB_COLORS);
        DeleteDC(context);
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        DestroyIcon(icon);
        EXPECT_EQ(colour.bmWidth, size);
        EXPECT_EQ(colour.bmHeight, size);
        ASSERT_EQ(rows, size);
        auto alpha = [&](int x, int y) { return pixels[static_cast<size_t>(y) * size + x] >> 24; };
        EXPECT_EQ(alpha(size / 2, size / 2), 255u) << size;
        EXPECT_EQ(alpha(0, 0), 0u) << size;
        EXPECT_EQ(alpha(size - 1, size - 1), 0u) << size;
    }
    FreeLibrary(image);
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

INSTANTIATE_TEST_SUITE_P(CommandLines, ArgumentTest, testing::ValuesIn(argument_lines));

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
        // A directory of the launcher's own, named from fresh values.
        TargetName name;
        ASSERT_TRUE(parse_target_name(dump["module"], result.temp, name)) << narrow(value);
        EXPECT_NE(name.parent, narrow(value));
        EXPECT_EQ(name.random.size(), 11u) << narrow(value);
        EXPECT_EQ(name.time_us.find_first_not_of("0123456789"), std::string::npos);
        EXPECT_EQ(dump["MORVEL_ONEFILE_START"], "<absent>");
        EXPECT_TRUE(result.left_in_temp.empty());
    }
}

// An application that starts its own launcher again and waits for it: the
// new launcher is a parent with a directory of its own, named for it, and
// both runs end with the inner application's exit code and leave nothing.
TEST_F(LauncherTest, ARestartThatTheApplicationWaitsForGetsARunOfItsOwn) {
    LauncherRun result = run(L"probe.exe", L"spawn dump");
    ASSERT_EQ(result.result.exit_code, 0u) << result.result.err;
    std::map<std::string, std::string> dump = parse_dump(result.result.out);
    // The spawned launcher did not run the module itself: its child did.
    EXPECT_NE(dump["spawned"], dump["pid"]);
    TargetName name;
    ASSERT_TRUE(parse_target_name(dump["module"], result.temp, name));
    EXPECT_EQ(name.parent, dump["spawned"]);
    EXPECT_EQ(dump["MORVEL_ORIGINAL_ARGV0"], narrow(fixture(L"probe.exe")));
    EXPECT_TRUE(result.left_in_temp.empty());

    LauncherRun coded = run(L"probe.exe", L"spawn exit 0x87654321");
    EXPECT_EQ(coded.result.exit_code, 0x87654321u) << coded.result.err;
    EXPECT_TRUE(coded.left_in_temp.empty());
}

// An application that starts its own launcher again and ends before it: the
// first run removes its directory, and the second run's directory stays whole
// until its own application has ended.
TEST_F(LauncherTest, ARestartOutlivesTheRunThatStartedIt) {
    std::wstring temp = scratch(L"e2e_temp");
    std::wstring signals = scratch(L"e2e_restart");
    std::wstring running = signals + L"\\running.txt";
    std::wstring go = signals + L"\\go.txt";
    ProcessOptions options;
    options.environment = {L"TMP=" + temp, L"TEMP=" + temp};
    // Wine quirk: a process created without inherited handles still holds its
    // creator's standard handles (Wine passes them on), so the second run
    // would keep a pipe of the first one open; files end with the first run.
    options.output_files = signals + L"\\first";
    std::wstring exe = fixture(L"probe.exe");
    // The first application ends once the second one runs, so that the first
    // run is still there when the second launcher starts.
    ProcessResult first = run_process(exe,
                                      L"\"" + exe + L"\" restart \"" + running + L"\" hold \"" +
                                          running + L"\" \"" + go + L"\"",
                                      options);
    ASSERT_EQ(first.exit_code, 0u) << first.err;
    std::map<std::string, std::string> dump = parse_dump(first.out);
    ASSERT_FALSE(dump["restarted"].empty()) << first.out;
    DWORD restarted = std::stoul(dump["restarted"]);
    HANDLE second = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, restarted);
    ASSERT_NE(second, nullptr) << "the second launcher has ended already";

    for (int i = 0; i < 600 && GetFileAttributesW(running.c_str()) == INVALID_FILE_ATTRIBUTES; ++i)
        Sleep(100);
    // What the second run has while its application runs; then it may end.
    bool application_running = GetFileAttributesW(running.c_str()) != INVALID_FILE_ATTRIBUTES;
    std::vector<std::wstring> left = list_directory(temp);
    testing::AssertionResult whole =
        left.size() == 1 ? tree_is(temp + L"\\" + left[0], probe_payload_files())
                         : testing::AssertionFailure() << left.size() << " directories";
    write_file(go, "");
    ASSERT_TRUE(application_running);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rfind(L"onefile_" + std::to_wstring(restarted) + L"_", 0), 0u)
        << narrow(left[0]);
    EXPECT_TRUE(whole);

    EXPECT_EQ(WaitForSingleObject(second, 60000), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD exit_code = 0;
    GetExitCodeProcess(second, &exit_code);
    CloseHandle(second);
    EXPECT_EQ(exit_code, 77u);
    EXPECT_TRUE(list_directory(temp).empty());
}

TEST_F(LauncherTest, DependencyBesideTheModuleIsFound) {
    LauncherRun result = run(L"uses_dep.exe", L"");
    EXPECT_EQ(result.result.exit_code, 42u) << result.result.out << result.result.err;
    EXPECT_TRUE(result.left_in_temp.empty());
}

// runtime.exe carries the toolchain's shared C++ runtime, which the packer
// took from the toolchain's folders: the module runs on it (threads, a
// mutex, an exception caught, a string stream) with the three DLLs loaded from
// beside it.
TEST_F(LauncherTest, SharedRuntimeTakenFromDllDirectoriesIsLoadedBesideTheModule) {
    LauncherRun result = run(L"runtime.exe", L"5 seven 7");
    EXPECT_EQ(result.result.exit_code, 12u) << result.result.err;
    EXPECT_EQ(result.result.out, "sum 12, caught 1, runtime DLLs beside the module: 3\n");
    EXPECT_EQ(result.result.err, "");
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
    // Nothing is left: not made, or removed after the failure.
    EXPECT_TRUE(result.left_in_temp.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, FailureTest,
    testing::Values(
        FailureCase{L"bad_magic.exe", "Error, couldn't find attached data header.\r\n", ""},
        FailureCase{L"not_dll.exe", "", "Error, load DLL. ([Error 193] "},
        FailureCase{L"no_entry_point.exe", "Error, DLL entry point not found.\r\n", ""},
        FailureCase{L"no_entries.exe", "Error, attached data holds no application module.\r\n", ""},
        FailureCase{L"truncated.exe", "Error, couldn't decode attached data.\r\n", ""},
        FailureCase{L"damaged_after_entries.exe", "Error, couldn't decode attached data.\r\n",
                    ""}));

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
