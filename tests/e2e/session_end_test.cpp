// The end of the user's session (logoff, shutdown) during a run: the parent
// instance's session end window runs the cleanup, so the target directory goes
// and the launcher ends, console or not. How a test ends the session, and what
// Wine does differently from Windows there: tests/support/session_end.h.
#include "base/bounded_text.h"
#include "base/run_ending.h"
#include "base/run_state.h"
#include "child/child_lifecycle.h"
#include "child/session_end_window.h"
#include "tests/support/scenario.h"
#include "tests/support/session_end.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

bool exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Whether the process `process_id` has ended (or is not there); one still
// running after 10 s is ended here.
bool process_gone(DWORD process_id) {
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, process_id);
    if (process == nullptr)
        return true;
    bool gone = WaitForSingleObject(process, 10000) == WAIT_OBJECT_0;
    if (!gone)
        TerminateProcess(process, 1);
    CloseHandle(process);
    return gone;
}

TEST(SessionEndTest, DuringTheRunRemovesTheTargetDirectoryAndEndsTheLauncher) {
    ASSERT_TRUE(top_level_windows_work())
        << "no window can be created: under Wine the prefix needs HKCU\\Software\\Wine\\Drivers "
           "Graphics=null (scripts/run-tests.sh sets it)";
    std::wstring temp = make_scratch_directory(L"e2e_session");
    std::wstring marker =
        temp + L"\\..\\e2e_session_marker_" + std::to_wstring(GetCurrentProcessId()) + L".txt";
    DeleteFileW(marker.c_str());
    std::wstring exe = test_executable_directory() + L"\\probe.exe";

    ProcessOptions options;
    options.environment = {L"TMP=" + temp, L"TEMP=" + temp};
    // An application that outlives its launcher must not hold the test up.
    options.output_files = temp + L"_output";
    // The application would run for ten minutes. The cleanup's wait (5 s for
    // the child) passes while the window answers WM_ENDSESSION; once that is
    // answered, the launcher ends at once.
    options.limit_ms = 30000;
    bool application_running = false;
    std::vector<std::wstring> during_run;
    std::string session_end_failure;
    options.while_running = [&](HANDLE launcher) {
        for (int i = 0; i < 600 && !exists(marker); ++i)
            Sleep(100);
        application_running = exists(marker);
        during_run = list_directory(temp);
        session_end_failure = end_session(GetProcessId(launcher));
    };
    ProcessResult result =
        run_process(exe, L"\"" + exe + L"\" wait \"" + marker + L"\" 600000", options);

    std::string application_id;
    read_file(marker, application_id);
    DeleteFileW(marker.c_str());
    EXPECT_TRUE(application_running);
    EXPECT_EQ(during_run.size(), 1u);
    EXPECT_EQ(session_end_failure, "");
    EXPECT_TRUE(result.ended) << "the launcher kept running after the session's end";
    // The cleanup ended the child with exit code 0, which the parent returns
    // on Windows; under Wine the parent is ended with 0 after its answer.
    EXPECT_EQ(result.exit_code, 0u);
    EXPECT_TRUE(list_directory(temp).empty());
    EXPECT_TRUE(application_id.empty() || process_gone(std::stoul(application_id)))
        << "the application still ran";
    remove_tree(temp);
}

// The files in `directory` and in the folders down to two levels below it
// (the target directory and its folders).
size_t files_below(const std::wstring& directory, int levels = 3) {
    size_t files = 0;
    for (const std::wstring& name : list_directory(directory)) {
        std::wstring path = directory + L"\\" + name;
        DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES)
            continue;
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            ++files;
        else if (levels > 1)
            files += files_below(path, levels - 1);
    }
    return files;
}

// The session ends while the 80 MB of the progress tree are written: the
// window is there by then, made and served by the main thread while it waits
// for the writer, and its cleanup removes what was written. The trace shows
// that the extraction never ended and the program never started.
TEST(SessionEndTest, DuringTheExtractionRemovesWhatWasWrittenAndEndsTheLauncher) {
    ASSERT_TRUE(top_level_windows_work());
    std::wstring temp = make_scratch_directory(L"e2e_session_extraction");
    std::wstring trace = temp + L"_trace.txt";
    DeleteFileW(trace.c_str());
    std::wstring exe = test_executable_directory() + L"\\progress_off.exe";

    ProcessOptions options;
    options.environment = {L"TMP=" + temp, L"TEMP=" + temp, L"MORVEL_ONEFILE_TRACE=" + trace};
    // As from the desktop: no console, whose events could clean up too.
    options.creation_flags = DETACHED_PROCESS;
    options.limit_ms = 30000;
    size_t written_before_end = 0;
    std::string session_end_failure;
    options.while_running = [&](HANDLE launcher) {
        for (int i = 0; i < 3000 && files_below(temp) < 20; ++i)
            if (WaitForSingleObject(launcher, 5) == WAIT_OBJECT_0)
                return;
        written_before_end = files_below(temp);
        session_end_failure = end_session(GetProcessId(launcher));
    };
    ProcessResult result = run_process(exe, L"\"" + exe + L"\"", options);

    std::string traced;
    read_file(trace, traced);
    DeleteFileW(trace.c_str());
    EXPECT_GE(written_before_end, 20u);
    EXPECT_EQ(session_end_failure, "");
    EXPECT_TRUE(result.ended) << "the launcher kept running after the session's end";
    EXPECT_TRUE(list_directory(temp).empty());
    EXPECT_NE(traced.find("extraction: into"), std::string::npos) << traced;
    EXPECT_EQ(traced.find(" entries, "), std::string::npos) << traced;
    EXPECT_EQ(traced.find("program: "), std::string::npos) << traced;
    remove_tree(temp);
}

// The window's answers: the session is never held up, and only an end that
// does happen cleans up (another program may call it off).
ONEFILE_SCENARIO(session_end_message) {
    std::wstring directory = environment_text(L"E2E_TARGET");
    copy_text(target_directory_path, target_directory_capacity, directory.c_str());
    cleanup_armed = true;
    set_run_cleanup(cleanup_child_and_directory);
    LRESULT answer = session_end_window_procedure(
        nullptr, std::stoul(environment_text(L"E2E_MESSAGE")),
        std::stoul(environment_text(L"E2E_WPARAM")),
        static_cast<LPARAM>(std::stoul(environment_text(L"E2E_LPARAM"))));
    std::printf("answer=%lld exists=%d\n", static_cast<long long>(answer),
                exists(directory) ? 1 : 0);
    return 0;
}

TEST(SessionEndWindowTest, AnswersTheSessionAndCleansUpOnlyWhenItEnds) {
    struct {
        UINT message;
        WPARAM wparam;
        LPARAM lparam;
        const char* report;
    } cases[] = {
        {WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, "answer=1 exists=1\r\n"},
        {WM_QUERYENDSESSION, 0, 0, "answer=1 exists=1\r\n"},
        {WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF, "answer=0 exists=1\r\n"},
        {WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, "answer=0 exists=0\r\n"},
        {WM_ENDSESSION, TRUE, 0, "answer=0 exists=0\r\n"},
    };
    for (const auto& c : cases) {
        std::wstring target = make_scratch_directory(L"e2e_session_window");
        write_file(target + L"\\file.txt", "content");
        ProcessOptions options;
        options.environment = {
            L"E2E_TARGET=" + target, L"E2E_MESSAGE=" + std::to_wstring(c.message),
            L"E2E_WPARAM=" + std::to_wstring(c.wparam), L"E2E_LPARAM=" + std::to_wstring(c.lparam)};
        ProcessResult result = run_scenario("session_end_message", options);
        EXPECT_EQ(result.out, c.report)
            << "message " << c.message << " wParam " << c.wparam << " lParam " << c.lparam;
        remove_tree(target);
    }
}

} // namespace
