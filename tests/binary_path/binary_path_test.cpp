/*
 * Checks how the program's own path is found, resolved, stripped of its long-path prefix and
 * shortened. Direct calls cover the results that return; a call that may stop the process, or that
 * needs the executable elsewhere, runs as a scenario in a child process. The scenarios take their
 * input from environment variables or from the child's own location, and answer with
 * NUL-terminated texts on standard output and an exit code. The file tests share one scratch
 * folder per suite, whose long names must have short forms for the shortening tests to mean
 * anything.
 */
#include "paths/binary_path.h"

#include "tests/support/process.h"
#include "tests/support/scenario.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

namespace {

// The zeroed buffer makes an unset variable read as an empty string.
std::wstring environment_value(const wchar_t* name) {
    wchar_t value[4096] = {};
    GetEnvironmentVariableW(name, value, 4096);
    return value;
}

// Ends each text with a NUL, so that the parent can split several results with split_nul, even
// where a path holds spaces.
void write_raw(const std::wstring& text) {
    std::string bytes = narrow(text);
    bytes.push_back('\0');
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()),
              &written, nullptr);
}

// Gives an empty string when the path does not exist, because the buffer starts zeroed.
std::wstring long_form(const std::wstring& path) {
    wchar_t result[4096] = {};
    GetLongPathNameW(path.c_str(), result, 4096);
    return result;
}

// Empty on failure, like long_form. On a volume without short names the result can still hold the
// long ones, so callers check for that before they rely on it.
std::wstring short_form(const std::wstring& path) {
    wchar_t result[4096] = {};
    GetShortPathNameW(path.c_str(), result, 4096);
    return result;
}

// Drops the last backslash and what follows: `C:\a\b.exe` gives `C:\a`. A path without a backslash
// comes back whole.
std::wstring directory_part(const std::wstring& path) {
    return path.substr(0, path.find_last_of(L'\\'));
}

// Resolves ONEFILE_TEST_PATH with the capacity in ONEFILE_TEST_CAPACITY and
// prints the result; ends abnormally when it does not fit.
ONEFILE_SCENARIO(resolve_with_capacity) {
    std::wstring input = environment_value(L"ONEFILE_TEST_PATH");
    size_t capacity = std::stoul(environment_value(L"ONEFILE_TEST_CAPACITY"));
    bool resolve = environment_value(L"ONEFILE_TEST_RESOLVE") == L"1";
    // The filler shows up in the printed text if the function leaves its result without a
    // terminator.
    std::wstring output(capacity, L'#');
    if (resolve)
        resolve_final_path(output.data(), input.c_str(), capacity);
    else
        copy_unresolved_path(output.data(), input.c_str(), capacity);
    // Reached only when the result fitted, so a stopped run prints nothing.
    write_raw(output.c_str());
    return 0;
}

// Both forms of the running executable, then its folder is renamed and both
// are requested again. Returns 4 when the system refuses the rename.
ONEFILE_SCENARIO(print_binary_paths) {
    const wchar_t* resolved = get_resolved_binary_path();
    const wchar_t* plain = get_plain_binary_path();
    write_raw(resolved);
    write_raw(plain);
    std::wstring folder = directory_part(plain);
    if (!MoveFileW(folder.c_str(), (folder + L" Moved").c_str()))
        return 4;
    // These calls come after the rename, so a path computed afresh would name the new folder.
    write_raw(get_resolved_binary_path());
    write_raw(get_plain_binary_path());
    // Compares the pointers, not the texts: 7 means that a later call returned another buffer.
    return get_resolved_binary_path() == resolved && get_plain_binary_path() == plain ? 0 : 7;
}

// One scratch folder for the suite: a directory with a long name that has a
// short one, and a file in it.
class ScratchFiles : public testing::Test {
  protected:
    // Runs once for each suite name, and the aliases below make further suites of this class, so
    // each of them gets its folder made anew and the static paths assigned again. The directory's
    // creation is not checked by itself: without the directory, writing the file fails and the
    // assertion reports it.
    static void SetUpTestSuite() {
        scratch = make_scratch_directory(L"binpath");
        long_directory = scratch + L"\\Long Directory Name";
        CreateDirectoryW(long_directory.c_str(), nullptr);
        file = long_directory + L"\\Long File Name.txt";
        ASSERT_TRUE(write_file(file, "x"));
    }
    static void TearDownTestSuite() { remove_tree(scratch); }

    static std::wstring scratch;
    static std::wstring long_directory;
    static std::wstring file;
};

std::wstring ScratchFiles::scratch;
std::wstring ScratchFiles::long_directory;
std::wstring ScratchFiles::file;

struct PrefixCase {
    const wchar_t* final_path;
    const wchar_t* result;
};

// The pairs are pure text, so none of the paths has to exist.
class PrefixTest : public testing::TestWithParam<PrefixCase> {};

// The prefix is removed in place, so the literal is first copied into a writable buffer. The
// longest case, the volume path, takes 57 of the 64 units with its terminator; a longer case needs
// a larger buffer.
TEST_P(PrefixTest, RemovesOnlyTheDriveAndUncPrefixes) {
    wchar_t path[64];
    wcscpy(path, GetParam().final_path);
    remove_long_path_prefix(path);
    EXPECT_STREQ(path, GetParam().result);
}

// A drive path loses four units, and `\\?\UNC\srv` becomes `\\srv`. Volume and GLOBALROOT paths
// keep the prefix, because they have no ordinary form without it. In `\\?\z:` the colon at index 5
// is the last unit, the shortest input that is still changed.
INSTANTIATE_TEST_SUITE_P(
    FinalPaths, PrefixTest,
    testing::Values(PrefixCase{L"\\\\?\\C:\\Tools\\app.exe", L"C:\\Tools\\app.exe"},
                    PrefixCase{L"\\\\?\\z:", L"z:"},
                    PrefixCase{L"\\\\?\\UNC\\srv\\share\\app.exe", L"\\\\srv\\share\\app.exe"},
                    PrefixCase{L"\\\\?\\Volume{8d4c1e2a-0000-0000-0000-100000000000}\\app.exe",
                               L"\\\\?\\Volume{8d4c1e2a-0000-0000-0000-100000000000}\\app.exe"},
                    PrefixCase{L"\\\\?\\GLOBALROOT\\Device\\Disk1\\app.exe",
                               L"\\\\?\\GLOBALROOT\\Device\\Disk1\\app.exe"},
                    PrefixCase{L"\\\\.\\C:\\app.exe", L"\\\\.\\C:\\app.exe"},
                    PrefixCase{L"C:\\Tools\\app.exe", L"C:\\Tools\\app.exe"},
                    PrefixCase{L"\\\\srv\\share\\app.exe", L"\\\\srv\\share\\app.exe"},
                    // Too short to hold a drive colon at index 5.
                    PrefixCase{L"\\\\?\\", L"\\\\?\\"}, PrefixCase{L"\\\\?\\C", L"\\\\?\\C"},
                    PrefixCase{L"", L""}));

using ResolveFinalPathTest = ScratchFiles;

TEST_F(ResolveFinalPathTest, ExistingFileGivesItsFinalPathWithoutPrefix) {
    // One file in three spellings: plain, with the prefix, and through a parent step. All must
    // give the same text.
    const std::wstring inputs[] = {
        file, L"\\\\?\\" + file, long_directory + L"\\..\\Long Directory Name\\Long File Name.txt"};
    for (const std::wstring& input : inputs) {
        wchar_t output[4096];
        resolve_final_path(output, input.c_str(), 4096);
        EXPECT_EQ(std::wstring(output), file) << narrow(input);

        // Input and output may be the same buffer, so the function must be done with its input
        // before it writes the result.
        wchar_t in_place[4096];
        wcscpy(in_place, input.c_str());
        resolve_final_path(in_place, in_place, 4096);
        EXPECT_EQ(std::wstring(in_place), file) << narrow(input);
    }
}

TEST_F(ResolveFinalPathTest, UnresolvedPathsAreCopiedUnchanged) {
    struct Case {
        std::wstring input;
        bool resolve;
    };
    // The prefixed inputs show that the fallback is a plain copy: the prefix is removed only from
    // a path that was resolved.
    const Case cases[] = {
        {L"\\\\?\\" + file, false},                              // no resolution asked
        {scratch + L"\\missing\\..\\Long Directory Name", true}, // a directory does not open
        {L"\\\\?\\" + scratch + L"\\missing.exe", true},         // missing: the prefix stays
        {L"", true},
    };
    for (const Case& c : cases) {
        wchar_t output[4096];
        if (c.resolve)
            resolve_final_path(output, c.input.c_str(), 4096);
        else
            copy_unresolved_path(output, c.input.c_str(), 4096);
        EXPECT_EQ(std::wstring(output), c.input);
    }
}

// The final path is asked for with the prefix, so it needs four code units more
// than the path itself, plus its terminator; a copy needs only the terminator.
TEST_F(ResolveFinalPathTest, OutputThatDoesNotFitStopsAbnormally) {
    struct Case {
        size_t capacity;
        bool resolve;
        DWORD exit_code;
    };
    // For a file path of 40 units, resolving needs 40 + 4 + 1 = 45: 45 passes, while 44 and 41
    // stop with exit code 3, although the stripped result would fit in 41. Copying needs 41, so 40
    // stops.
    const Case cases[] = {
        {file.size() + 5, true, 0},  {file.size() + 4, true, 3}, {file.size() + 1, true, 3},
        {file.size() + 1, false, 0}, {file.size(), false, 3},
    };
    for (const Case& c : cases) {
        ProcessOptions options;
        options.environment = {L"ONEFILE_TEST_PATH=" + file,
                               L"ONEFILE_TEST_CAPACITY=" + std::to_wstring(c.capacity),
                               std::wstring(L"ONEFILE_TEST_RESOLVE=") + (c.resolve ? L"1" : L"0")};
        // An abnormal stop ends the whole process, so each case runs in a child of its own.
        ProcessResult result = run_scenario("resolve_with_capacity", options);
        EXPECT_EQ(result.exit_code, c.exit_code) << c.capacity << " " << c.resolve;
        if (c.exit_code == 0)
            EXPECT_EQ(split_nul(result.out), std::vector<std::wstring>{file});
        else
            EXPECT_EQ(result.out, "");
    }
}

// Wine quirk: Wine 8 creates symbolic links but cannot open a file through one.
bool running_under_wine() {
    // Wine's ntdll exports this function and that of Windows does not. The module is loaded in
    // every Windows process, so no LoadLibrary is needed.
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST_F(ResolveFinalPathTest, PathThroughADirectoryLinkGivesTheTarget) {
    std::wstring link = scratch + L"\\linked";
    // The second flag lets an account without the link privilege create links in developer mode.
    // Where that fails too, the test is skipped, as the system's settings are not what it checks.
    if (!CreateSymbolicLinkW(link.c_str(), long_directory.c_str(),
                             SYMBOLIC_LINK_FLAG_DIRECTORY |
                                 SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        GTEST_SKIP() << "symbolic links cannot be created here";
    if (running_under_wine())
        GTEST_SKIP() << "Wine quirk: files cannot be opened through a symbolic link";
    // The input names the link, the expected path the directory behind it, so a mere copy of the
    // input would fail.
    wchar_t output[4096];
    resolve_final_path(output, (link + L"\\Long File Name.txt").c_str(), 4096);
    EXPECT_EQ(std::wstring(output), file);
}

using ShortenDirectoryPartTest = ScratchFiles;

TEST_F(ShortenDirectoryPartTest, DirectoriesShortenedLastComponentKept) {
    // Taken from the system, because the generated short name depends on what else the folder
    // holds.
    std::wstring short_directory = short_form(long_directory);
    ASSERT_FALSE(short_directory.empty());
    // Guards the expectations below: the directory must have a short name here.
    ASSERT_EQ(short_directory.find(L"Long Directory Name"), std::wstring::npos);

    // An existing file, a missing one and an empty name after the final backslash. The last
    // component stays as written each time, so it need not exist, and an existing file keeps its
    // long name.
    const std::wstring kept_names[] = {L"Long File Name.txt", L"Not There Yet.exe", L""};
    for (const std::wstring& name : kept_names) {
        wchar_t path[4096];
        wcscpy(path, (long_directory + L"\\" + name).c_str());
        shorten_directory_part(path, 4096);
        std::wstring result = path;
        EXPECT_EQ(result, short_directory + L"\\" + name);
        // Expanding the short directory again proves that it still names the same place.
        EXPECT_EQ(long_form(directory_part(result)), long_directory);
    }
}

// A directory that does not exist has no short form to ask for, so the path must stay as it was,
// also when it ends in a backslash.
TEST_F(ShortenDirectoryPartTest, MissingDirectoryOrEmptyPathUnchanged) {
    const std::wstring paths[] = {scratch + L"\\No Such Directory\\Long File Name.txt",
                                  L"C:\\No Such Directory Here\\x y\\", L""};
    for (const std::wstring& original : paths) {
        wchar_t path[4096];
        wcscpy(path, original.c_str());
        shorten_directory_part(path, 4096);
        EXPECT_EQ(std::wstring(path), original);
    }
}

// Pointers are compared as well as text: callers may hold both forms at once, so one request must
// not overwrite the other's result.
TEST(GetBinaryPathTest, EachFormIsCachedInItsOwnBuffer) {
    const wchar_t* resolved = get_resolved_binary_path();
    const wchar_t* plain = get_plain_binary_path();
    EXPECT_NE(resolved, plain);
    EXPECT_EQ(get_resolved_binary_path(), resolved);
    EXPECT_EQ(get_plain_binary_path(), plain);

    wchar_t module[4096];
    GetModuleFileNameW(nullptr, module, 4096);
    EXPECT_STREQ(plain, module);
}

// A copy of this executable under a long directory and file name, asked for
// both forms of its own path, before and after its folder moved.
TEST_F(ScratchFiles, GetBinaryPathShortensOnlyTheDirectoriesOfTheResolvedForm) {
    std::wstring folder = scratch + L"\\Another Long Directory";
    std::wstring copy = folder + L"\\Long Application Name.exe";
    CreateDirectoryW(folder.c_str(), nullptr);
    wchar_t self[4096];
    GetModuleFileNameW(nullptr, self, 4096);
    // The copy is this test program itself, so it knows the scenario that it is started with
    // below.
    ASSERT_TRUE(CopyFileW(self, copy.c_str(), FALSE));
    // The folder is shortened, the file name is not.
    std::wstring resolved = short_form(folder) + L"\\Long Application Name.exe";
    ASSERT_EQ(resolved.find(L"Another Long Directory"), std::wstring::npos);

    // The path holds spaces, so it is quoted to remain one argument.
    ProcessResult result = run_process(copy, L"\"" + copy + L"\" --scenario print_binary_paths");
    std::vector<std::wstring> forms = split_nul(result.out);
    // After a refused rename the child has printed only the first pair, which is still checked
    // before the skip.
    if (result.exit_code == 4) {
        EXPECT_EQ(forms, (std::vector<std::wstring>{resolved, copy}));
        GTEST_SKIP() << "the folder of a running program cannot be renamed here (it can under "
                        "Wine), so the cache is not shown";
    }
    EXPECT_EQ(result.exit_code, 0u);
    // The second requests give the cached texts, not those of the moved file.
    EXPECT_EQ(forms, (std::vector<std::wstring>{resolved, copy, resolved, copy}));
}

} // namespace
