// Launchers in cache mode, run the way users run them: the first run fills
// one directory per build, later runs start from it without writing, and
// concurrent, interrupted, killed and damaging runs leave one complete
// directory or none. The launchers cache below {TEMP}\cache\Probe, which the
// tests point at a scratch directory; one, with the default template, below
// the local application data folder.
#include "tests/e2e/probe_dump.h"
#include "tests/paths/environment_guard.h"
#include "tests/support/links.h"
#include "tests/support/scenario.h"

#include <gtest/gtest.h>

#include <shlobj.h>

#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace {

std::wstring fixture(const wchar_t* name) {
    return test_executable_directory() + L"\\" + name;
}

bool exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool contains(const std::wstring& text, const wchar_t* part) {
    return text.find(part) != std::wstring::npos;
}

// What a directory of cache_probe.exe holds, the record aside.
std::map<std::wstring, std::string> probe_files() {
    std::map<std::wstring, std::string> files;
    read_tree(fixture(L"tree"), L"", files);
    read_file(fixture(L"probe.dll"), files[L"probe.dll"]);
    return files;
}

using Stamp = std::tuple<DWORD, DWORD, DWORD, DWORD>; // write time, size, attributes

// The write time, size and attributes of everything below `directory`.
void stamp_tree(const std::wstring& directory, std::map<std::wstring, Stamp>& stamps) {
    for (const std::wstring& name : list_directory(directory)) {
        std::wstring path = directory + L"\\" + name;
        WIN32_FILE_ATTRIBUTE_DATA data = {};
        GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
        stamps[path] =
            Stamp{data.ftLastWriteTime.dwLowDateTime, data.ftLastWriteTime.dwHighDateTime,
                  data.nFileSizeLow, data.dwFileAttributes};
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            stamp_tree(path, stamps);
    }
}

// A launcher started and left running.
struct Started {
    PROCESS_INFORMATION process = {};

    DWORD wait(DWORD limit_ms = 300000) {
        DWORD code = 0xFFFFFFFF;
        if (WaitForSingleObject(process.hProcess, limit_ms) == WAIT_OBJECT_0)
            GetExitCodeProcess(process.hProcess, &code);
        else
            TerminateProcess(process.hProcess, 1);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
        process = {};
        return code;
    }
};

class CacheTest : public testing::Test {
  protected:
    // The launchers inherit the temporary folder from the test's environment.
    void SetUp() override {
        temp_ = make_scratch_directory(L"e2e_cache");
        SetEnvironmentVariableW(L"TMP", temp_.c_str());
        SetEnvironmentVariableW(L"TEMP", temp_.c_str());
        root_ = temp_ + L"\\cache\\Probe";
    }
    void TearDown() override {
        for (Started& started : started_) {
            if (started.process.hProcess != nullptr)
                started.wait(0);
        }
        remove_tree(temp_);
        for (const std::wstring& directory : scratch_)
            remove_tree(directory);
    }

    ProcessResult run(const wchar_t* exe, const std::wstring& arguments) {
        std::wstring path = fixture(exe);
        return run_process(path, L"\"" + path + L"\" " + arguments);
    }
    Started& start(const wchar_t* exe, const std::wstring& arguments) {
        std::wstring path = fixture(exe);
        std::wstring line = L"\"" + path + L"\" " + arguments;
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        started_.emplace_back();
        EXPECT_TRUE(CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, FALSE,
                                   CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                                   &started_.back().process));
        return started_.back();
    }
    // Waits until a partial directory below the cache holds `files` files in
    // its first directory of the many-files tree (the extraction is under
    // way), or the process has ended.
    std::wstring wait_for_partial(Started& started, size_t files = 20) {
        for (int i = 0; i < 60000; ++i) {
            for (const std::wstring& name : list_directory(root_)) {
                if (contains(name, L".partial-") &&
                    list_directory(root_ + L"\\" + name + L"\\d1").size() >= files)
                    return root_ + L"\\" + name;
            }
            if (WaitForSingleObject(started.process.hProcess, 1) == WAIT_OBJECT_0)
                break;
        }
        ADD_FAILURE() << "no partial directory appeared";
        return L"";
    }
    // cache_probe.exe running its application, which holds until
    // `marks`\go exists; `marks`\running exists once it runs.
    Started& start_holder(const std::wstring& marks) {
        Started& holder =
            start(L"cache_probe.exe", L"hold \"" + marks + L"\\running\" \"" + marks + L"\\go\"");
        for (int i = 0; i < 60000 && !exists(marks + L"\\running"); ++i)
            Sleep(1);
        return holder;
    }
    // The one directory of the cache, which a run has just filled.
    std::wstring only_directory() {
        std::vector<std::wstring> names = list_directory(root_);
        EXPECT_EQ(names.size(), 1u);
        return names.empty() ? L"" : root_ + L"\\" + names[0];
    }
    std::wstring scratch(const wchar_t* prefix) {
        scratch_.push_back(make_scratch_directory(prefix));
        return scratch_.back();
    }

    std::wstring temp_, root_;
    std::vector<std::wstring> scratch_;
    // A deque: what start() returned stays where it is.
    std::deque<Started> started_;
};

TEST_F(CacheTest, TheFirstRunFillsOneDirectoryAndLaterRunsWriteNothing) {
    EXPECT_EQ(run(L"cache_probe.exe", L"exit 7").exit_code, 7u);
    std::wstring directory = only_directory();
    std::wstring name = directory.substr(root_.size() + 1);
    EXPECT_EQ(name.size(), 32u);
    EXPECT_EQ(name.find_first_not_of(L"0123456789abcdef"), std::wstring::npos);
    std::map<std::wstring, std::string> files;
    read_tree(directory, L"", files);
    EXPECT_EQ(files.erase(L"onefile-cache.record"), 1u);
    EXPECT_TRUE(files == probe_files());

    std::map<std::wstring, Stamp> before, after;
    stamp_tree(temp_, before);
    Sleep(50);
    EXPECT_EQ(run(L"cache_probe.exe", L"exit 9").exit_code, 9u);
    ProcessResult dumped = run(L"cache_probe.exe", L"dump");
    EXPECT_EQ(dumped.exit_code, 0u);
    EXPECT_NE(dumped.out.find("module=" + narrow(directory) + "\\probe.dll\n"), std::string::npos)
        << dumped.out;
    stamp_tree(temp_, after);
    EXPECT_EQ(after, before) << "a warm start wrote to the cache";
}

// The application sees what it sees under a per-run launcher: argument 0 the
// launcher's file name, every argument exactly, the two launch variables;
// and the launcher ends with all 32 bits of its result.
TEST_F(CacheTest, ArgumentsVariablesAndExitCodesAreThoseOfAPerRunLauncher) {
    std::wstring exe = fixture(L"cache_probe.exe");
    std::wstring arguments = L"dump \"a b\" \"\" \"c\\\"d\" \\\\x\\ \"\"";
    for (int warm = 0; warm < 2; ++warm) {
        ProcessResult result = run_process(exe, L"typed-name " + arguments);
        EXPECT_EQ(result.exit_code, 0u);
        std::string expected = "argc=7\nargv[0]=" + narrow(exe) +
                               "\nargv[1]=dump\nargv[2]=a b\nargv[3]=\nargv[4]=c\"d\n"
                               "argv[5]=\\\\x\\\nargv[6]=\n";
        EXPECT_EQ(result.out.substr(0, expected.size()), expected) << result.out;
        EXPECT_NE(result.out.find(
                      "MORVEL_ONEFILE_DIRECTORY=" + narrow(test_executable_directory()) + "\n"),
                  std::string::npos)
            << result.out;
        EXPECT_NE(result.out.find("MORVEL_ORIGINAL_ARGV0=typed-name\n"), std::string::npos)
            << result.out;
    }
    EXPECT_EQ(run(L"cache_probe.exe", L"exit 0x80000001").exit_code, 0x80000001u);
    EXPECT_EQ(run(L"cache_probe.exe", L"exit -2").exit_code, 0xFFFFFFFEu);
    EXPECT_EQ(run(L"cache_probe.exe", L"crash").exit_code, 0xC0000005u);
    EXPECT_EQ(run(L"cache_probe.exe", L"stdin").exit_code, 0u);
}

TEST_F(CacheTest, EightConcurrentColdStartsAllRunFromOneCompleteDirectory) {
    std::vector<Started*> runs;
    for (int i = 0; i < 8; ++i)
        runs.push_back(&start(L"cache_many.exe", L"exit 5"));
    for (Started* started : runs)
        EXPECT_EQ(started->wait(), 5u);
    std::wstring directory = only_directory();
    std::map<std::wstring, std::string> files, expected;
    read_tree(directory, L"", files);
    read_tree(fixture(L"many_files"), L"", expected);
    read_file(fixture(L"probe.dll"), expected[L"probe.dll"]);
    EXPECT_EQ(files.erase(L"onefile-cache.record"), 1u);
    EXPECT_EQ(files.size(), expected.size());
    EXPECT_TRUE(files == expected);
}

struct Damage {
    const char* label;
    const wchar_t* entry; // below the cache directory
    bool (*apply)(const std::wstring& path);
};

void PrintTo(const Damage& damage, std::ostream* out) {
    *out << damage.label;
}

bool truncate_file(const std::wstring& path) {
    std::string content;
    return read_file(path, content) && write_file(path, content.substr(0, content.size() / 2));
}

bool overwrite_same_size(const std::wstring& path) {
    std::string content;
    return read_file(path, content) && write_file(path, std::string(content.size(), 'X'));
}

bool delete_file(const std::wstring& path) {
    return DeleteFileW(path.c_str()) != FALSE;
}

// A directory of the same name in the file's place.
bool replace_with_directory(const std::wstring& path) {
    return DeleteFileW(path.c_str()) && CreateDirectoryW(path.c_str(), nullptr);
}

class CacheRepair : public CacheTest, public testing::WithParamInterface<Damage> {};

// A missing or resized entry, or a record that is not this build's, is made
// good by a cold start that replaces the directory; the application sees the
// packed bytes.
TEST_P(CacheRepair, ReplacesTheDamagedDirectory) {
    ASSERT_EQ(run(L"cache_probe.exe", L"exit 0").exit_code, 0u);
    std::wstring directory = only_directory();
    ASSERT_TRUE(GetParam().apply(directory + L"\\" + GetParam().entry));

    std::wstring copy = scratch(L"e2e_cache_copy");
    EXPECT_EQ(run(L"cache_probe.exe", L"copy \"" + copy + L"\\seen\"").exit_code, 0u);
    std::map<std::wstring, std::string> seen;
    read_tree(copy + L"\\seen", L"", seen);
    EXPECT_EQ(seen.erase(L"onefile-cache.record"), 1u);
    EXPECT_TRUE(seen == probe_files());
    EXPECT_EQ(only_directory(), directory) << "the repaired directory has the same name";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CacheRepair,
    testing::Values(Damage{"EntryDeleted", L"readme.txt", delete_file},
                    Damage{"EntryTruncated", L"data\\big.bin", truncate_file},
                    Damage{"EmptyEntryNowADirectory", L"empty.bin", replace_with_directory},
                    Damage{"DirectoryDeleted", L"data", remove_tree},
                    Damage{"ModuleDeleted", L"probe.dll", delete_file},
                    Damage{"RecordDeleted", L"onefile-cache.record", delete_file},
                    Damage{"RecordOverwritten", L"onefile-cache.record", overwrite_same_size}));

// Among two thousand entries, checked by several threads, one missing file
// is found as well.
TEST_F(CacheTest, OneMissingEntryAmongThousandsIsFoundAndRepaired) {
    ASSERT_EQ(run(L"cache_many.exe", L"exit 5").exit_code, 5u);
    std::wstring directory = only_directory();
    for (const wchar_t* entry : {L"d40\\f50.txt", L"d1\\f1.txt"}) {
        ASSERT_TRUE(DeleteFileW((directory + L"\\" + entry).c_str()));
        EXPECT_EQ(run(L"cache_many.exe", L"exit 5").exit_code, 5u);
        EXPECT_TRUE(exists(directory + L"\\" + entry));
        EXPECT_EQ(only_directory(), directory);
    }
}

// A directory that someone else could have written is never run from, even
// when it looks complete: one line, exit code 2, nothing loaded from it.
TEST_F(CacheTest, ADirectoryOthersMayChangeIsRefused) {
    ASSERT_EQ(run(L"cache_probe.exe", L"exit 0").exit_code, 0u);
    std::wstring directory = only_directory();
    // planted.dll in the module's place, of the module's size (it returns 99,
    // and its DllMain leaves probe.dll.loaded beside it).
    std::wstring module = directory + L"\\probe.dll";
    std::string planted, real;
    ASSERT_TRUE(read_file(fixture(L"planted.dll"), planted));
    ASSERT_TRUE(read_file(fixture(L"probe.dll"), real));
    ASSERT_LE(planted.size(), real.size());
    planted.resize(real.size(), '\0');
    ASSERT_TRUE(write_file(module, planted));
    ASSERT_TRUE(let_everyone_change(directory));

    ProcessResult result = run(L"cache_probe.exe", L"exit 0");
    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Error, cache directory '" + narrow(directory) +
                              "' is not private to this user.\r\n");
    EXPECT_FALSE(exists(module + L".loaded"));
    std::string content;
    EXPECT_TRUE(read_file(module, content));
    EXPECT_TRUE(content == planted) << "the refused directory was changed";
}

// A link under the final name is refused as well: what is checked must be
// the directory itself.
TEST_F(CacheTest, ALinkUnderTheFinalNameIsRefused) {
    ASSERT_EQ(run(L"cache_probe.exe", L"exit 0").exit_code, 0u);
    std::wstring directory = only_directory();
    std::wstring elsewhere = scratch(L"e2e_cache_elsewhere") + L"\\copy";
    ASSERT_TRUE(MoveFileExW(directory.c_str(), elsewhere.c_str(), 0));
    ASSERT_TRUE(make_directory_link(directory, elsewhere));

    ProcessResult result = run(L"cache_probe.exe", L"exit 0");
    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_EQ(result.err, "Error, cache directory '" + narrow(directory) +
                              "' is not private to this user.\r\n");
}

// The default template lies below the local application data folder. Where
// the logon environment's LOCALAPPDATA names it, a warm start finds and checks
// its directory without loading the shell's code or advapi32 (the probe
// imports neither); where the variable names another folder, the shell's
// folder is used all the same, and nothing is made in the other.
TEST_F(CacheTest, TheDefaultTemplatesFolderIsTheShellsWhereverTheEnvironmentPoints) {
    wchar_t shell[MAX_PATH];
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, shell),
              S_OK);
    std::wstring product = std::wstring(shell) + L"\\onefile\\onefile-test-default-template";
    remove_tree(product);
    scratch_.push_back(product);
    std::wstring other = scratch(L"e2e_cache_other_folder");
    EnvironmentGuard guard{L"LOCALAPPDATA"};

    SetEnvironmentVariableW(L"LOCALAPPDATA", other.c_str());
    ProcessResult cold = run(L"cache_default.exe", L"dump");
    ASSERT_EQ(cold.exit_code, 0u) << cold.err;
    EXPECT_TRUE(list_directory(other).empty());
    std::vector<std::wstring> builds = list_directory(product);
    ASSERT_EQ(builds.size(), 1u);
    std::wstring directory = product + L"\\" + builds[0];
    EXPECT_EQ(parse_dump(cold.out)["module"], narrow(directory + L"\\probe.dll"));
    std::map<std::wstring, Stamp> filled;
    stamp_tree(directory, filled);

    for (const std::wstring& folder : {other, std::wstring(shell)}) {
        SetEnvironmentVariableW(L"LOCALAPPDATA", folder.c_str());
        ProcessResult warm = run(L"cache_default.exe", L"dump");
        ASSERT_EQ(warm.exit_code, 0u) << warm.err;
        std::map<std::string, std::string> dump = parse_dump(warm.out);
        EXPECT_EQ(dump["module"], narrow(directory + L"\\probe.dll"));
        EXPECT_EQ(dump["shell32"], folder == other ? "loaded" : "absent") << narrow(folder);
        if (folder != other) {
            EXPECT_EQ(dump["advapi32"], "absent");
        }
        EXPECT_TRUE(list_directory(other).empty());
        EXPECT_EQ(list_directory(product), builds);
        std::map<std::wstring, Stamp> now;
        stamp_tree(directory, now);
        EXPECT_TRUE(now == filled) << "a warm start wrote";
    }
}

// Sends Ctrl+C to E2E_LAUNCHER (started with E2E_ARGUMENTS on this process's
// console) once E2E_WAIT_FOR holds 20 files, and prints the launcher's exit
// code. E2E_WAIT_FOR is a cache directory: the wait is for any of its partial
// directories.
ONEFILE_SCENARIO(interrupt_cold_start) {
    SetConsoleCtrlHandler([](DWORD) -> BOOL { return TRUE; }, TRUE);
    std::wstring launcher = environment_text(L"E2E_LAUNCHER");
    std::wstring root = environment_text(L"E2E_WAIT_FOR");
    std::wstring line = L"\"" + launcher + L"\" " + environment_text(L"E2E_ARGUMENTS");
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(launcher.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return 30;
    bool seen = false;
    for (int i = 0; i < 60000 && !seen; ++i) {
        for (const std::wstring& name : list_directory(root))
            seen = seen || (contains(name, L".partial-") &&
                            list_directory(root + L"\\" + name + L"\\d1").size() >= 20);
        if (!seen && WaitForSingleObject(process.hProcess, 1) == WAIT_OBJECT_0)
            return 31;
    }
    GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    if (WaitForSingleObject(process.hProcess, 120000) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 1);
        return 32;
    }
    DWORD exit_code = 0;
    GetExitCodeProcess(process.hProcess, &exit_code);
    std::printf("exit=0x%08lX\n", exit_code);
    return 0;
}

TEST_F(CacheTest, CtrlCDuringTheColdStartLeavesNoDirectory) {
    ProcessOptions options;
    options.creation_flags = CREATE_NO_WINDOW;
    options.environment = {L"E2E_LAUNCHER=" + fixture(L"cache_many.exe"), L"E2E_ARGUMENTS=exit 5",
                           L"E2E_WAIT_FOR=" + root_};
    ProcessResult result = run_scenario("interrupt_cold_start", options);
    ASSERT_EQ(result.exit_code, 0u) << result.out;
    // Ended by the event's default handling (STATUS_CONTROL_C_EXIT; Wine 8's
    // default handler ends the process with 0, a Wine quirk), not with the
    // application's 5.
    EXPECT_TRUE(result.out == "exit=0xC000013A\r\n" || result.out == "exit=0x00000000\r\n")
        << result.out;
    EXPECT_EQ(list_directory(root_), std::vector<std::wstring>{}) << "a directory was left";
}

// A partial directory whose run was killed goes at the next cold start; one
// that a live run still writes stays, and that run completes.
TEST_F(CacheTest, ADeadRunsPartialDirectoryGoesALiveOnesStays) {
    Started& killed = start(L"cache_many.exe", L"exit 5");
    std::wstring dead = wait_for_partial(killed);
    ASSERT_FALSE(dead.empty());
    TerminateProcess(killed.process.hProcess, 1);
    killed.wait();
    ASSERT_TRUE(exists(dead));

    Started& live = start(L"cache_many.exe", L"exit 5");
    std::wstring writing = wait_for_partial(live, 5);
    // Another build of the product, which removes what is unused beside it.
    EXPECT_EQ(run(L"cache_probe.exe", L"exit 6").exit_code, 6u);
    EXPECT_FALSE(exists(dead));
    EXPECT_EQ(live.wait(), 5u);
    // The live run's directory is the build's final one, complete. The other
    // build's stays when it was still in use as the live run finished.
    size_t complete = 0;
    for (const std::wstring& name : list_directory(root_))
        if (!contains(name, L".") && list_directory(root_ + L"\\" + name + L"\\d40").size() == 50u)
            ++complete;
    EXPECT_EQ(complete, 1u);
    EXPECT_FALSE(exists(writing));
}

// When a new build has made its directory, the directories of the product's
// older builds go, except one that a running instance uses.
TEST_F(CacheTest, AnOldBuildsDirectoryGoesUnlessItIsInUse) {
    ASSERT_EQ(run(L"cache_probe.exe", L"exit 0").exit_code, 0u);
    std::wstring old_directory = only_directory();
    ASSERT_EQ(run(L"cache_probe_v2.exe", L"exit 0").exit_code, 0u);
    std::wstring new_directory = only_directory();
    EXPECT_NE(new_directory, old_directory);

    std::wstring marks = scratch(L"e2e_cache_hold");
    Started& holder = start_holder(marks);
    ASSERT_TRUE(exists(marks + L"\\running")) << "the application never started";
    ASSERT_TRUE(remove_tree(new_directory));
    ASSERT_EQ(run(L"cache_probe_v2.exe", L"exit 0").exit_code, 0u);
    EXPECT_TRUE(exists(old_directory + L"\\readme.txt")) << "removed while in use";
    EXPECT_TRUE(exists(new_directory + L"\\readme.txt"));

    ASSERT_TRUE(write_file(marks + L"\\go", ""));
    EXPECT_EQ(holder.wait(), 77u);
}

// A damaged directory that a running instance holds cannot be replaced: the
// run uses its own complete partial directory, which goes at a later cold
// start once the run has ended.
TEST_F(CacheTest, ADamagedDirectoryInUseIsLeftAndTheRunUsesItsOwn) {
    std::wstring marks = scratch(L"e2e_cache_hold");
    Started& holder = start_holder(marks);
    ASSERT_TRUE(exists(marks + L"\\running")) << "the application never started";
    std::wstring directory = only_directory();
    ASSERT_TRUE(truncate_file(directory + L"\\data\\big.bin"));

    std::wstring copy = scratch(L"e2e_cache_copy");
    EXPECT_EQ(run(L"cache_probe.exe", L"copy \"" + copy + L"\\seen\"").exit_code, 0u);
    std::map<std::wstring, std::string> seen;
    read_tree(copy + L"\\seen", L"", seen);
    seen.erase(L"onefile-cache.record");
    EXPECT_TRUE(seen == probe_files());
    EXPECT_EQ(list_directory(root_).size(), 2u) << "the damaged one and the run's own";

    ASSERT_TRUE(write_file(marks + L"\\go", ""));
    EXPECT_EQ(holder.wait(), 77u);
    ASSERT_EQ(run(L"cache_probe_v2.exe", L"exit 0").exit_code, 0u);
    EXPECT_EQ(list_directory(root_).size(), 1u);
}

} // namespace
