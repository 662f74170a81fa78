// The directories of killed runs, end to end: runs ended the way a user ends
// them (taskkill /f /im, which ends both instances; taskkill /f /pid of the
// parent alone), then later starts of launchers of the default template,
// whose sweep removes what nothing holds and leaves everything else.
// Every launcher runs with its temporary folder in a scratch directory; the
// killed runs are copies of probe.exe under names of their own, so that
// taskkill /im ends no other test's launcher.
#include "sweep/stale_directory_sweep.h"
#include "tests/support/links.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

namespace {

std::wstring fixture(const wchar_t* name) {
    return test_executable_directory() + L"\\" + name;
}

bool exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Waits until `done` holds, at most `limit_ms` on the clock.
template <class Condition> bool wait_until(Condition done, DWORD limit_ms = 30000) {
    ULONGLONG deadline = GetTickCount64() + limit_ms;
    while (!done()) {
        if (GetTickCount64() >= deadline)
            return false;
        Sleep(20);
    }
    return true;
}

bool process_ended(DWORD process_id, DWORD wait_ms) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, process_id);
    if (process == nullptr)
        return true;
    bool ended = WaitForSingleObject(process, wait_ms) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

void terminate_process(DWORD process_id) {
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, process_id);
    if (process == nullptr)
        return;
    TerminateProcess(process, 1);
    WaitForSingleObject(process, 10000);
    CloseHandle(process);
}

// A process id that no process has: ids are multiples of four below it.
constexpr const wchar_t* absent_pid = L"4294967294";

// A launcher running the probe's `hold`: its application has written its
// process id and waits for the go file.
struct HeldRun {
    PROCESS_INFORMATION launcher = {};
    DWORD application = 0;
    std::wstring go;
    // Its target directory, found in the temporary folder by the launcher's
    // process id.
    std::wstring directory;
};

class SweepTest : public testing::Test {
  protected:
    void TearDown() override {
        for (HeldRun& run : runs_) {
            if (run.application != 0)
                terminate_process(run.application);
            if (run.launcher.hProcess != nullptr) {
                TerminateProcess(run.launcher.hProcess, 1);
                WaitForSingleObject(run.launcher.hProcess, 10000);
                CloseHandle(run.launcher.hProcess);
                CloseHandle(run.launcher.hThread);
            }
        }
        remove_tree(temp_);
        remove_tree(work_);
    }

    // A copy of probe.exe under a name that only this test uses.
    std::wstring probe_copy(const wchar_t* name) {
        std::wstring copy = work_ + L"\\" + name + std::to_wstring(GetCurrentProcessId()) + L".exe";
        EXPECT_TRUE(CopyFileW(fixture(L"probe.exe").c_str(), copy.c_str(), FALSE));
        return copy;
    }

    // Starts `exe` holding until its go file appears; returns once its
    // application runs. The launcher inherits TEMP and TMP, set for it alone.
    HeldRun& start_held(const std::wstring& exe) {
        runs_.emplace_back();
        HeldRun& run = runs_.back();
        std::wstring tag = std::to_wstring(runs_.size());
        std::wstring marker = work_ + L"\\marker" + tag;
        run.go = work_ + L"\\go" + tag;
        std::wstring line = L"\"" + exe + L"\" hold \"" + marker + L"\" \"" + run.go + L"\"";
        std::wstring saved_tmp = environment_text(L"TMP"), saved_temp = environment_text(L"TEMP");
        SetEnvironmentVariableW(L"TMP", temp_.c_str());
        SetEnvironmentVariableW(L"TEMP", temp_.c_str());
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        BOOL started = CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                      nullptr, &startup, &run.launcher);
        SetEnvironmentVariableW(L"TMP", saved_tmp.empty() ? nullptr : saved_tmp.c_str());
        SetEnvironmentVariableW(L"TEMP", saved_temp.empty() ? nullptr : saved_temp.c_str());
        EXPECT_TRUE(started) << GetLastError();
        if (!started)
            return run;
        std::string pid;
        EXPECT_TRUE(wait_until([&] { return read_file(marker, pid) && !pid.empty(); }, 60000))
            << "the application never started";
        run.application = pid.empty() ? 0 : std::stoul(pid);
        std::wstring prefix = L"onefile_" + std::to_wstring(run.launcher.dwProcessId) + L"_";
        for (const std::wstring& name : list_directory(temp_))
            if (name.rfind(prefix, 0) == 0)
                run.directory = temp_ + L"\\" + name;
        EXPECT_FALSE(run.directory.empty());
        return run;
    }

    // Lets the run's application return 77.
    // @return the launcher's exit code.
    DWORD release(HeldRun& run) {
        write_file(run.go, "");
        EXPECT_EQ(WaitForSingleObject(run.launcher.hProcess, 60000), WAIT_OBJECT_0);
        DWORD exit_code = 0;
        GetExitCodeProcess(run.launcher.hProcess, &exit_code);
        CloseHandle(run.launcher.hProcess);
        CloseHandle(run.launcher.hThread);
        run.launcher = {};
        EXPECT_TRUE(process_ended(run.application, 10000));
        run.application = 0;
        return exit_code;
    }

    // A directory of a killed run's kind, as the test makes it: a few files,
    // one read-only, and a directory.
    std::wstring make_stale(const std::wstring& name) {
        std::wstring directory = temp_ + L"\\" + name;
        EXPECT_TRUE(CreateDirectoryW(directory.c_str(), nullptr));
        EXPECT_TRUE(CreateDirectoryW((directory + L"\\sub").c_str(), nullptr));
        EXPECT_TRUE(write_file(directory + L"\\app.dll", "module"));
        EXPECT_TRUE(write_file(directory + L"\\sub\\data.txt", "data"));
        SetFileAttributesW((directory + L"\\app.dll").c_str(), FILE_ATTRIBUTE_READONLY);
        return directory;
    }

    std::wstring stale_name(const wchar_t* pid, int number) {
        wchar_t tag[16];
        swprintf(tag, 16, L"Stale%06d", number);
        return std::wstring(L"onefile_") + pid + L"_123456_" + tag;
    }

    // The files below `directory` by name, with their sizes.
    std::map<std::wstring, size_t> files_of(const std::wstring& directory) {
        std::map<std::wstring, std::string> files;
        read_tree(directory, L"", files);
        std::map<std::wstring, size_t> sizes;
        for (const auto& [name, content] : files)
            sizes[name] = content.size();
        return sizes;
    }

    std::wstring temp_ = make_scratch_directory(L"e2e_sweep");
    std::wstring work_ = make_scratch_directory(L"e2e_sweep_work");
    // A deque keeps the references that start_held hands out valid.
    std::deque<HeldRun> runs_;
};

ProcessResult taskkill(const std::wstring& arguments) {
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    std::wstring exe = std::wstring(system) + L"\\taskkill.exe";
    ProcessOptions options;
    options.limit_ms = 30000;
    return run_process(exe, L"\"" + exe + L"\" " + arguments, options);
}

std::wstring file_name(const std::wstring& path) {
    return path.substr(path.find_last_of(L'\\') + 1);
}

TEST_F(SweepTest, BothInstancesKilledLeaveADirectoryThatTheNextStartRemoves) {
    std::wstring killed_exe = probe_copy(L"sweep_killed");
    HeldRun& killed = start_held(killed_exe);
    ASSERT_FALSE(killed.directory.empty());
    ProcessResult kill = taskkill(L"/f /im " + file_name(killed_exe));
    EXPECT_EQ(kill.exit_code, 0u) << kill.out << kill.err;
    ASSERT_EQ(WaitForSingleObject(killed.launcher.hProcess, 10000), WAIT_OBJECT_0);
    ASSERT_TRUE(process_ended(killed.application, 10000));
    killed.application = 0;
    // Nothing cleaned up after them.
    EXPECT_TRUE(exists(killed.directory + L"\\probe.dll"));

    HeldRun& next = start_held(fixture(L"env_probe.exe"));
    EXPECT_TRUE(wait_until([&] { return !exists(killed.directory); }))
        << "the killed run's directory stays";
    EXPECT_EQ(release(next), 77u);
    EXPECT_TRUE(list_directory(temp_).empty());
}

TEST_F(SweepTest, ALiveRunsDirectoryIsUntouchedAndItsOwnCleanupWorks) {
    HeldRun& live = start_held(fixture(L"probe.exe"));
    ASSERT_FALSE(live.directory.empty());
    std::map<std::wstring, size_t> files = files_of(live.directory);
    std::wstring stale = make_stale(stale_name(absent_pid, 1));

    HeldRun& sweeping = start_held(fixture(L"env_probe.exe"));
    EXPECT_TRUE(wait_until([&] { return !exists(stale); }));
    EXPECT_EQ(files_of(live.directory), files);
    std::wstring sweeping_directory = sweeping.directory;
    EXPECT_EQ(release(sweeping), 77u);
    EXPECT_FALSE(exists(sweeping_directory));
    EXPECT_EQ(files_of(live.directory), files);

    EXPECT_EQ(release(live), 77u);
    EXPECT_TRUE(list_directory(temp_).empty());
}

// A removal that an earlier sweep began (the directory renamed aside, then
// the sweep stopped) is finished by the next one.
TEST_F(SweepTest, ADirectoryRenamedAsideIsFinished) {
    std::wstring aside = make_stale(stale_name(absent_pid, 6) + L"" ONEFILE_SWEEP_ASIDE_SUFFIX);
    HeldRun& sweeping = start_held(fixture(L"env_probe.exe"));
    EXPECT_TRUE(wait_until([&] { return !exists(aside); }));
    EXPECT_EQ(release(sweeping), 77u);
    EXPECT_TRUE(list_directory(temp_).empty());
}

// The application holds the directory once its parent is gone; only after
// its end may a sweep remove it.
TEST_F(SweepTest, AParentKilledAloneLeavesItsDirectoryUntilTheApplicationEnds) {
    HeldRun& orphaned = start_held(fixture(L"probe.exe"));
    ASSERT_FALSE(orphaned.directory.empty());
    std::map<std::wstring, size_t> files = files_of(orphaned.directory);
    ProcessResult kill = taskkill(L"/f /pid " + std::to_wstring(orphaned.launcher.dwProcessId));
    EXPECT_EQ(kill.exit_code, 0u) << kill.out << kill.err;
    ASSERT_EQ(WaitForSingleObject(orphaned.launcher.hProcess, 10000), WAIT_OBJECT_0);
    ASSERT_FALSE(process_ended(orphaned.application, 0)) << "the application ended too";

    std::wstring stale = make_stale(stale_name(absent_pid, 2));
    HeldRun& first = start_held(fixture(L"env_probe.exe"));
    EXPECT_TRUE(wait_until([&] { return !exists(stale); }));
    // Time for the sweep to look at every name (a few take milliseconds).
    EXPECT_FALSE(wait_until([&] { return !exists(orphaned.directory + L"\\probe.dll"); }, 2000));
    EXPECT_EQ(release(first), 77u);
    EXPECT_EQ(files_of(orphaned.directory), files);

    // The application ends; nobody is left to clean up after it.
    write_file(orphaned.go, "");
    ASSERT_TRUE(process_ended(orphaned.application, 10000));
    orphaned.application = 0;
    EXPECT_TRUE(exists(orphaned.directory));

    HeldRun& second = start_held(fixture(L"env_probe.exe"));
    EXPECT_TRUE(wait_until([&] { return !exists(orphaned.directory); }));
    EXPECT_EQ(release(second), 77u);
    EXPECT_TRUE(list_directory(temp_).empty());
}

TEST_F(SweepTest, NamesThatAreNoRunsAndLinksAreLeft) {
    std::wstring outside = work_ + L"\\outside";
    ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
    ASSERT_TRUE(write_file(outside + L"\\keep.txt", "keep"));
    std::vector<std::wstring> kept = {
        make_stale(L"onefile_backup"),
        // Another template's shapes.
        make_stale(std::wstring(L"onefile_") + absent_pid + L"_123456"),
        make_stale(std::wstring(L"app_") + absent_pid + L"_123456_AAAAAAAAAAA"),
        make_stale(std::wstring(L"onefile_") + absent_pid + L"_12345_AAAAAAAAAAA"),
    };
    std::wstring file = temp_ + L"\\" + stale_name(absent_pid, 3);
    ASSERT_TRUE(write_file(file, "a file"));
    kept.push_back(file);
    std::wstring link = temp_ + L"\\" + stale_name(absent_pid, 4);
    ASSERT_TRUE(make_directory_link(link, outside));
    kept.push_back(link);
    std::wstring stale = make_stale(stale_name(absent_pid, 5));

    HeldRun& sweeping = start_held(fixture(L"env_probe.exe"));
    EXPECT_TRUE(wait_until([&] { return !exists(stale); }));
    // Time for the sweep to look at every name (a few take milliseconds).
    Sleep(2000);
    EXPECT_EQ(release(sweeping), 77u);
    for (const std::wstring& path : kept)
        EXPECT_TRUE(exists(path)) << narrow(path);
    std::string content;
    EXPECT_TRUE(read_file(outside + L"\\keep.txt", content));
    EXPECT_EQ(content, "keep");
    EXPECT_TRUE(read_file(link + L"\\keep.txt", content));
}

// The directory is older than the live process whose id its name carries:
// that process cannot be the run that made it.
TEST_F(SweepTest, AProcessIdTakenByANewerProcessKeepsNothing) {
    std::wstring placeholder = make_stale(L"placeholder");
    Sleep(100);
    HeldRun& newer = start_held(fixture(L"probe.exe"));
    ASSERT_FALSE(newer.directory.empty());
    std::wstring stale = temp_ + L"\\onefile_" + std::to_wstring(newer.launcher.dwProcessId) +
                         L"_123456_Reused00000";
    ASSERT_TRUE(MoveFileW(placeholder.c_str(), stale.c_str()));

    HeldRun& sweeping = start_held(fixture(L"env_probe.exe"));
    EXPECT_TRUE(wait_until([&] { return !exists(stale); }));
    EXPECT_EQ(release(sweeping), 77u);
    EXPECT_TRUE(exists(newer.directory + L"\\probe.dll"));
    EXPECT_EQ(release(newer), 77u);
    EXPECT_TRUE(list_directory(temp_).empty());
}

// More than one start removes: each takes its share, the later ones the rest.
TEST_F(SweepTest, ManyStaleDirectoriesGoOverLaterStarts) {
    const int count = 2 * sweep_removals_most + 4;
    for (int i = 0; i < count; ++i)
        make_stale(stale_name(absent_pid, 100 + i));
    std::vector<size_t> left;
    for (int start = 0; start < 3; ++start) {
        size_t before = list_directory(temp_).size();
        size_t expected =
            before > static_cast<size_t>(sweep_removals_most) ? before - sweep_removals_most : 0;
        HeldRun& sweeping = start_held(fixture(L"env_probe.exe"));
        // Its own directory is there beside the others.
        EXPECT_TRUE(wait_until([&] { return list_directory(temp_).size() == expected + 1; }));
        Sleep(500);
        EXPECT_EQ(release(sweeping), 77u);
        left.push_back(list_directory(temp_).size());
    }
    EXPECT_EQ(left, (std::vector<size_t>{static_cast<size_t>(count - sweep_removals_most),
                                         static_cast<size_t>(count - 2 * sweep_removals_most), 0}));
}

} // namespace
