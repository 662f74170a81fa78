// Ctrl+C at seeded random moments of a run: before the extraction, during it,
// while the application runs and during the final cleanup. Whatever the
// moment, the launcher ends within a bound, never with a crash, and leaves no
// target directory behind but, when the event came during the extraction,
// the one file that was open for writing when the directory was deleted.
//
// The interrupting process is a scenario started with a console of its own
// (CREATE_NO_WINDOW). The launcher attaches to that console; the scenario
// sends CTRL_C_EVENT to every process on it and survives through a handler
// of its own. ONEFILE_FAULT_SEED replaces the seed to explore other moments.
#include "tests/fault/fault_process.h"
#include "tests/support/scenario.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <set>
#include <string>

namespace {

enum class Phase { before_extraction, extraction, run, cleanup };

const char* phase_name(Phase phase) {
    switch (phase) {
    case Phase::before_extraction:
        return "before_extraction";
    case Phase::extraction:
        return "extraction";
    case Phase::run:
        return "run";
    case Phase::cleanup:
        return "cleanup";
    }
    return "?";
}

// The process id that the module's `hold` wrote, 0 while there is none.
DWORD read_process_id(const std::wstring& path) {
    std::string text;
    if (!read_file(path, text) || text.empty())
        return 0;
    return static_cast<DWORD>(std::stoul(text));
}

BOOL WINAPI survive_interrupt(DWORD) {
    return TRUE;
}

constexpr DWORD end_limit_ms = 30000;

// Waits until `ready` holds or the launcher ends (then false), polling every
// millisecond for at most the end limit. The limit is on the clock: on a
// loaded machine a poll takes far longer than its millisecond.
template <typename Condition> bool wait_until(HANDLE launcher, Condition ready) {
    ULONGLONG deadline = GetTickCount64() + end_limit_ms;
    while (GetTickCount64() < deadline) {
        if (ready())
            return true;
        if (WaitForSingleObject(launcher, 1) == WAIT_OBJECT_0)
            return false;
    }
    return false;
}

// Starts FAULT_LAUNCHER (TMP and TEMP: FAULT_TEMP) with FAULT_ARGUMENTS, waits
// for the moment of FAULT_PHASE, FAULT_DELAY more milliseconds, sends Ctrl+C
// and waits for the launcher and its child to end. Prints
// "reached=0|1 ended=0|1 exit=0x........ new_threads=N unstarted=U
// started_in=I" and returns 0, or 30 when the launcher cannot be started;
// for a launcher that did not end, N counts its threads that began after
// the event (I names where), U those that were made but never began.
ONEFILE_SCENARIO(interrupt_at) {
    SetConsoleCtrlHandler(survive_interrupt, TRUE);
    std::wstring launcher = environment_text(L"FAULT_LAUNCHER");
    std::wstring temp = environment_text(L"FAULT_TEMP");
    std::wstring pid_file = environment_text(L"FAULT_PID_FILE");
    Phase phase = static_cast<Phase>(std::stoi(environment_text(L"FAULT_PHASE")));
    DWORD delay = std::stoul(environment_text(L"FAULT_DELAY"));
    SetEnvironmentVariableW(L"TMP", temp.c_str());
    SetEnvironmentVariableW(L"TEMP", temp.c_str());

    std::wstring line = L"\"" + launcher + L"\" " + environment_text(L"FAULT_ARGUMENTS");
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!start_launcher(launcher, line, FALSE, 0, startup, process))
        return 30;
    CloseHandle(process.hThread);

    HANDLE child = nullptr;
    bool reached = true;
    switch (phase) {
    case Phase::before_extraction:
        break;
    case Phase::extraction:
        reached = wait_until(process.hProcess, [&] { return !first_entry(temp).empty(); });
        break;
    case Phase::run:
        reached = wait_until(process.hProcess, [&] { return read_process_id(pid_file) != 0; });
        break;
    case Phase::cleanup:
        reached = wait_until(process.hProcess, [&] { return read_process_id(pid_file) != 0; });
        if (reached) {
            child = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, read_process_id(pid_file));
            reached = child != nullptr && WaitForSingleObject(child, end_limit_ms) == WAIT_OBJECT_0;
        }
        break;
    }
    WaitForSingleObject(process.hProcess, delay);
    std::set<DWORD> threads_before = threads_of(process.dwProcessId);
    GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);

    bool ended = WaitForSingleObject(process.hProcess, end_limit_ms) == WAIT_OBJECT_0;
    NewThreads new_threads;
    if (!ended) {
        new_threads = threads_since(process.hProcess, process.dwProcessId, threads_before);
        // A child instance of a launcher that hangs is ended with it, named
        // by the pid file or not.
        for (DWORD id : child_processes(process.dwProcessId)) {
            if (HANDLE stray = OpenProcess(PROCESS_TERMINATE, FALSE, id)) {
                TerminateProcess(stray, 1);
                CloseHandle(stray);
            }
        }
        TerminateProcess(process.hProcess, 1);
    }
    DWORD exit_code = 0;
    GetExitCodeProcess(process.hProcess, &exit_code);
    // A child instance that was started ends with the event or is ended by
    // the parent's cleanup; its files are checked only once it is gone. One
    // that is still there is ended, so that nothing outlives the scenario.
    DWORD child_id = read_process_id(pid_file);
    if (child == nullptr && child_id != 0)
        child = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, child_id);
    if (child != nullptr) {
        bool child_ended = WaitForSingleObject(child, end_limit_ms) == WAIT_OBJECT_0;
        if (!child_ended)
            TerminateProcess(child, 1);
        ended = ended && child_ended;
        CloseHandle(child);
    }
    CloseHandle(process.hProcess);
    // Where the new threads began tells which of them a hang is on.
    std::printf("reached=%d ended=%d exit=0x%08lX new_threads=%d unstarted=%d started_in=%s\n",
                reached ? 1 : 0, ended ? 1 : 0, exit_code, new_threads.begun, new_threads.unstarted,
                new_threads.images.c_str());
    std::fflush(stdout);
    return 0;
}

// Ways a run may end under Ctrl+C: the system's status for it, Wine's default
// handler (a Wine quirk: it ends the process with 0), a reported failure when
// the deletion removed what the extraction or the child's load needed next
// (2), and the application's own result (77) when the event came after the
// main thread's cleanup or before the launcher was on the console.
constexpr DWORD control_c_exit = 0xC000013A;
constexpr DWORD application_result = 77;

struct PhaseCase {
    Phase phase;
    // Milliseconds after the moment of the phase, drawn uniformly.
    DWORD longest_delay;
    // The time `hold` keeps the application running.
    DWORD hold_ms;
    std::set<DWORD> endings;
};

void PrintTo(const PhaseCase& c, std::ostream* os) {
    *os << phase_name(c.phase);
}

// Wine quirk: a Ctrl+C whose handler thread never began
// (wine_lost_the_interrupt), before the application's module ran: its
// handler could not then have been one of ours that returned.
bool wine_quirk_interrupt_lost(unsigned new_threads, unsigned unstarted,
                               const std::wstring& pid_file) {
    return wine_lost_the_interrupt(static_cast<int>(new_threads), static_cast<int>(unstarted)) &&
           read_process_id(pid_file) == 0;
}

class InterruptFaultTest : public testing::TestWithParam<PhaseCase> {};

TEST_P(InterruptFaultTest, EndsWithoutCrashOrHangAndLeavesNoDirectory) {
    const PhaseCase& c = GetParam();
    unsigned seed = 20261220u + static_cast<unsigned>(c.phase);
    std::wstring seed_text = environment_text(L"ONEFILE_FAULT_SEED");
    if (!seed_text.empty())
        seed = static_cast<unsigned>(std::stoul(seed_text));
    std::mt19937 random(seed);
    std::uniform_int_distribution<DWORD> delays(0, c.longest_delay);

    constexpr int runs = 5;
    for (int run = 0; run < runs; ++run) {
        DWORD delay = delays(random);
        std::wstring base = make_scratch_directory(L"fault_interrupt");
        std::wstring temp = base + L"\\temp";
        std::wstring pid_file = base + L"\\pid.txt";
        ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
        ProcessOptions options;
        options.creation_flags = CREATE_NO_WINDOW;
        // Files, not pipes, and a bound: a launcher or child instance that
        // outlives the scenario cannot keep the test waiting for its output.
        options.output_files = base + L"\\scenario";
        options.limit_ms = 4 * end_limit_ms;
        options.environment = {L"FAULT_LAUNCHER=" + test_executable_directory() + L"\\fault.exe",
                               L"FAULT_ARGUMENTS=hold \"" + pid_file + L"\" " +
                                   std::to_wstring(c.hold_ms),
                               L"FAULT_TEMP=" + temp,
                               L"FAULT_PID_FILE=" + pid_file,
                               L"FAULT_PHASE=" + std::to_wstring(static_cast<int>(c.phase)),
                               L"FAULT_DELAY=" + std::to_wstring(delay)};
        std::string context;
        unsigned reached = 0, ended = 0, new_threads = 0, unstarted = 0;
        unsigned long exit_code = 0;
        for (int attempt = 0; attempt < 2; ++attempt) {
            ProcessResult result = run_scenario("interrupt_at", options);
            context = std::string(phase_name(c.phase)) + ", seed " + std::to_string(seed) +
                      ", run " + std::to_string(run) + ", delay " + std::to_string(delay) +
                      " ms: " + result.out + result.err;
            ASSERT_EQ(result.exit_code, 0u) << context;
            ASSERT_EQ(std::sscanf(result.out.c_str(),
                                  "reached=%u ended=%u exit=0x%lx new_threads=%u unstarted=%u",
                                  &reached, &ended, &exit_code, &new_threads, &unstarted),
                      5)
                << context;
            if (ended == 1 || !wine_quirk_interrupt_lost(new_threads, unstarted, pid_file))
                break;
            std::printf(
                "wine quirk: the Ctrl+C of %s began no handler thread in the launcher (Wine's "
                "signal handler deadlocked in the allocator); this run once more\n",
                context.c_str());
            std::fflush(stdout);
            remove_tree(temp);
            DeleteFileW(pid_file.c_str());
            ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
        }
        EXPECT_EQ(reached, 1u) << context;
        EXPECT_EQ(ended, 1u) << context;
        EXPECT_EQ(c.endings.count(static_cast<DWORD>(exit_code)), 1u) << context;

        TreeCount left = count_tree(temp);
        bool extraction_could_be_cut =
            c.phase == Phase::before_extraction || c.phase == Phase::extraction;
        if (extraction_could_be_cut && left.files > 0) {
            // Only the file being written, in its directories.
            EXPECT_EQ(left.files, 1) << context;
        } else {
            EXPECT_EQ(left.files + left.directories, 0) << context;
        }
        remove_tree(base);
    }
}

// The extraction of the 601 files takes some hundred milliseconds under Wine
// and their deletion a few seconds; the delays spread over each phase.
INSTANTIATE_TEST_SUITE_P(
    Phases, InterruptFaultTest,
    testing::Values(
        PhaseCase{Phase::before_extraction, 80, 50, {control_c_exit, 0, 2, application_result}},
        PhaseCase{Phase::extraction, 250, 50, {control_c_exit, 0, 2, application_result}},
        PhaseCase{Phase::run, 300, 10000, {control_c_exit, 0}},
        PhaseCase{Phase::cleanup, 1000, 50, {control_c_exit, 0, application_result}}),
    [](const testing::TestParamInfo<PhaseCase>& parameter) {
        return phase_name(parameter.param.phase);
    });

} // namespace
