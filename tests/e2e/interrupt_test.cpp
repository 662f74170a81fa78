// Ctrl+C at the packed launcher: the target directory is removed whether the
// event comes during the application's run or during the extraction. The
// interrupting helper is a scenario process started with a console of its own
// (CREATE_NO_WINDOW); the launcher attaches to it, the helper sends CTRL_C_EVENT
// to every process on it and survives through a handler of its own.
#include "base/bounded_text.h"
#include "base/run_ending.h"
#include "base/run_state.h"
#include "child/child_lifecycle.h"
#include "tests/support/links.h"
#include "tests/support/scenario.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

bool exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Entries directly in `directory`.
int count_entries(const std::wstring& directory) {
    return static_cast<int>(list_directory(directory).size());
}

BOOL WINAPI survive_interrupt(DWORD) {
    return TRUE;
}

// Starts E2E_LAUNCHER with E2E_ARGUMENTS (its TMP and TEMP being E2E_TEMP),
// waits until E2E_WAIT_FOR exists (a file, or "<temp>\*" for any entry in the
// temporary folder, or "delay:<ms>" for that many milliseconds), sends Ctrl+C and waits for the
// launcher to end. Prints the launcher's exit code and how many entries it left in its temporary
// folder; returns 0 when none.
ONEFILE_SCENARIO(interrupt_launcher) {
    SetConsoleCtrlHandler(survive_interrupt, TRUE);
    std::wstring launcher = environment_text(L"E2E_LAUNCHER");
    std::wstring temp = environment_text(L"E2E_TEMP");
    std::wstring wait_for = environment_text(L"E2E_WAIT_FOR");
    SetEnvironmentVariableW(L"TMP", temp.c_str());
    SetEnvironmentVariableW(L"TEMP", temp.c_str());

    std::wstring line = L"\"" + launcher + L"\" " + environment_text(L"E2E_ARGUMENTS");
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(launcher.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        std::printf("cannot start the launcher: %lu\n", GetLastError());
        return 30;
    }
    bool any_entry = wait_for == temp + L"\\*";
    bool seen = false;
    if (wait_for.rfind(L"delay:", 0) == 0) {
        WaitForSingleObject(process.hProcess, std::stoul(wait_for.substr(6)));
        seen = true;
    }
    for (int i = 0; i < 60000 && !seen; ++i) {
        seen = any_entry ? count_entries(temp) > 0 : exists(wait_for);
        if (!seen) {
            if (WaitForSingleObject(process.hProcess, 1) == WAIT_OBJECT_0)
                break;
        }
    }
    if (!seen) {
        std::printf("the launcher never reached the awaited state\n");
        return 31;
    }
    std::wstring link_to = environment_text(L"E2E_LINK_TO");
    if (!link_to.empty()) {
        std::vector<std::wstring> targets = list_directory(temp);
        bool linked = targets.size() == 1 &&
                      make_directory_link(temp + L"\\" + targets[0] + L"\\link", link_to);
        std::printf("linked=%d ", linked ? 1 : 0);
    }
    GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    // The deletion of two thousand files takes seconds under Wine, and much
    // longer on a loaded machine; the bound only tells a hang from that.
    if (WaitForSingleObject(process.hProcess, 120000) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 1);
        std::printf("the launcher did not end after Ctrl+C\n");
        return 32;
    }
    DWORD exit_code = 0;
    GetExitCodeProcess(process.hProcess, &exit_code);
    // The child instance may still be ending; give its files a moment.
    for (int i = 0; i < 50 && count_entries(temp) > 0; ++i)
        Sleep(100);
    int left = count_entries(temp);
    std::printf("exit=0x%08lX left=%d\n", exit_code, left);
    std::fflush(stdout);
    return left == 0 ? 0 : 33;
}

// The launcher was ended by the event's default handling, not by the
// application, which would have returned 77. Windows ends it with
// STATUS_CONTROL_C_EXIT; Wine 8's default handler terminates with 0 (a Wine
// quirk); a failure the cleanup caused in the child may also surface as 2.
bool ended_by_interrupt(const std::string& report) {
    return report == "exit=0xC000013A left=0\r\n" || report == "exit=0x00000000 left=0\r\n" ||
           report == "exit=0x00000002 left=0\r\n";
}

class InterruptTest : public testing::Test {
  protected:
    void TearDown() override { remove_tree(temp_); }
    ProcessResult interrupt(const wchar_t* exe, const std::wstring& arguments,
                            const std::wstring& wait_for, const std::wstring& link_to = L"") {
        ProcessOptions options;
        options.creation_flags = CREATE_NO_WINDOW;
        options.environment = {L"E2E_LAUNCHER=" + test_executable_directory() + L"\\" + exe,
                               L"E2E_ARGUMENTS=" + arguments, L"E2E_TEMP=" + temp_,
                               L"E2E_WAIT_FOR=" + wait_for, L"E2E_LINK_TO=" + link_to};
        return run_scenario("interrupt_launcher", options);
    }
    std::wstring temp_ = make_scratch_directory(L"e2e_interrupt");
};

TEST_F(InterruptTest, DuringTheRunRemovesTheTargetDirectory) {
    std::wstring marker =
        temp_ + L"\\..\\" + L"e2e_marker_" + std::to_wstring(GetCurrentProcessId()) + L".txt";
    DeleteFileW(marker.c_str());
    ProcessResult result = interrupt(L"probe.exe", L"wait \"" + marker + L"\" 60000", marker);
    DeleteFileW(marker.c_str());
    EXPECT_EQ(result.exit_code, 0u) << result.out;
    EXPECT_TRUE(ended_by_interrupt(result.out)) << result.out;
}

// A program packed with --exe that handles Ctrl+C: the event reaches it as it
// would without the launcher, its handler runs (only then does it return 42),
// the runner waits for it, and the launcher ends with its exit code, the
// directory gone.
TEST_F(InterruptTest, AProgramThatHandlesItEndsTheLauncherWithItsExitCode) {
    std::wstring marker = temp_ + L"\\..\\" + L"e2e_program_marker_" +
                          std::to_wstring(GetCurrentProcessId()) + L".txt";
    DeleteFileW(marker.c_str());
    ProcessResult result = interrupt(L"program.exe", L"interrupt \"" + marker + L"\"", marker);
    DeleteFileW(marker.c_str());
    EXPECT_EQ(result.exit_code, 0u) << result.out;
    // The program's "handled" may come first, on the helper's console.
    size_t report = result.out.rfind("exit=");
    ASSERT_NE(report, std::string::npos) << result.out;
    EXPECT_EQ(result.out.substr(report), "exit=0x0000002A left=0\r\n");
}

// A link to a directory outside, made in the target directory while the
// application runs: the cleanup after Ctrl+C leaves that directory whole.
TEST_F(InterruptTest, ALinkMadeDuringTheRunLeavesItsTargetWhole) {
    std::wstring outside = make_scratch_directory(L"e2e_interrupt_outside");
    ASSERT_TRUE(write_file(outside + L"\\keep.txt", "keep"));
    ASSERT_TRUE(CreateDirectoryW((outside + L"\\sub").c_str(), nullptr));
    ASSERT_TRUE(write_file(outside + L"\\sub\\inner.txt", "inner"));
    std::wstring marker =
        outside + L"\\..\\e2e_link_marker_" + std::to_wstring(GetCurrentProcessId()) + L".txt";
    DeleteFileW(marker.c_str());
    ProcessResult result =
        interrupt(L"probe.exe", L"wait \"" + marker + L"\" 60000", marker, outside);
    DeleteFileW(marker.c_str());

    std::string content;
    EXPECT_TRUE(read_file(outside + L"\\keep.txt", content));
    EXPECT_EQ(content, "keep");
    EXPECT_TRUE(read_file(outside + L"\\sub\\inner.txt", content));
    EXPECT_EQ(content, "inner");
    ASSERT_EQ(result.out.rfind("linked=1 ", 0), 0u) << result.out;
    std::string report = result.out.substr(9);
    if (running_on_wine()) {
        // Wine quirk: the link stays, and with it its target directory (see
        // tree_deletion_test.cpp); nothing else does.
        EXPECT_NE(report.find(" left=1\r\n"), std::string::npos) << report;
        std::vector<std::wstring> targets = list_directory(temp_);
        ASSERT_EQ(targets.size(), 1u);
        EXPECT_EQ(list_directory(temp_ + L"\\" + targets[0]), std::vector<std::wstring>{L"link"});
    } else {
        EXPECT_EQ(result.exit_code, 0u) << result.out;
        EXPECT_TRUE(ended_by_interrupt(report)) << report;
    }
    remove_tree(outside);
}

TEST_F(InterruptTest, DuringTheExtractionRemovesTheTargetDirectory) {
    // The interrupt comes as soon as the target directory appears, while the
    // two thousand files of the payload are being written.
    ProcessResult result = interrupt(L"many_files.exe", L"exit 77", temp_ + L"\\*");
    EXPECT_EQ(result.exit_code, 0u) << result.out;
    EXPECT_TRUE(ended_by_interrupt(result.out)) << result.out;
}

// Ctrl+C at seeded random moments from the start to well into the cleanup
// (extracting and deleting two thousand files takes seconds under Wine): the
// launcher always ends, never with a crash, and leaves nothing behind.
TEST_F(InterruptTest, AtRandomMomentsNeverHangsOrLeavesTheDirectory) {
    std::mt19937 random(20261220);
    std::uniform_int_distribution<int> moment(0, 8000);
    for (int run = 0; run < 8; ++run) {
        int delay = moment(random);
        ProcessResult result =
            interrupt(L"many_files.exe", L"exit 77", L"delay:" + std::to_wstring(delay));
        EXPECT_EQ(result.exit_code, 0u) << "delay " << delay << ": " << result.out;
        EXPECT_NE(result.out.find(" left=0"), std::string::npos)
            << "delay " << delay << ": " << result.out;
        // Interrupted (STATUS_CONTROL_C_EXIT; 0 under Wine), the child's
        // failure after its files were deleted (2), or the application's own
        // result when the event came during the final cleanup (77).
        bool expected_end = false;
        for (const char* code :
             {"exit=0xC000013A ", "exit=0x00000000 ", "exit=0x00000002 ", "exit=0x0000004D "})
            expected_end = expected_end || result.out.rfind(code, 0) == 0;
        EXPECT_TRUE(expected_end) << "delay " << delay << ": " << result.out;
        remove_tree(temp_);
        CreateDirectoryW(temp_.c_str(), nullptr);
    }
}

// The handler's own table: the five console events clean up, any other code
// does nothing. Ctrl+C and Ctrl+Break, with no child that ended by itself,
// then end the process with STATUS_CONTROL_C_EXIT (the default handling's
// status, without its DLL detach code); the others return FALSE, so that the
// default handling ends the process.
ONEFILE_SCENARIO(handler_event) {
    std::wstring directory = environment_text(L"E2E_TARGET");
    copy_text(target_directory_path, target_directory_capacity, directory.c_str());
    cleanup_armed = true;
    set_run_cleanup(cleanup_child_and_directory);
    BOOL handled = console_control_handler(std::stoul(environment_text(L"E2E_EVENT")));
    std::printf("returned=%d exists=%d\n", handled ? 1 : 0, exists(directory) ? 1 : 0);
    return 0;
}

TEST(ConsoleControlHandlerTest, CleansUpForTheFiveConsoleEventsOnly) {
    struct {
        DWORD event;
        bool deletes;
        bool ends_the_process;
    } cases[] = {{CTRL_C_EVENT, true, true},
                 {CTRL_BREAK_EVENT, true, true},
                 {CTRL_CLOSE_EVENT, true, false},
                 {CTRL_LOGOFF_EVENT, true, false},
                 {CTRL_SHUTDOWN_EVENT, true, false},
                 {3, false, false},
                 {4, false, false},
                 {7, false, false},
                 {0x100, false, false}};
    for (const auto& c : cases) {
        std::wstring target = make_scratch_directory(L"e2e_handler");
        write_file(target + L"\\file.txt", "content");
        CreateDirectoryW((target + L"\\sub").c_str(), nullptr);
        write_file(target + L"\\sub\\inner.txt", "inner");
        ProcessOptions options;
        options.environment = {L"E2E_TARGET=" + target, L"E2E_EVENT=" + std::to_wstring(c.event)};
        ProcessResult result = run_scenario("handler_event", options);
        if (c.ends_the_process) {
            EXPECT_EQ(result.exit_code, 0xC000013Au) << "event " << c.event;
            EXPECT_EQ(result.out, "") << "event " << c.event;
            EXPECT_FALSE(exists(target)) << "event " << c.event;
        } else {
            EXPECT_EQ(result.out,
                      std::string("returned=0 exists=") + (c.deletes ? "0" : "1") + "\r\n")
                << "event " << c.event;
        }
        remove_tree(target);
    }
}

} // namespace
