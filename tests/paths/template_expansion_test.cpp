#include "paths/template_expansion.h"

#include "base/bounded_text.h"
#include "base/build_settings.h"
#include "base/run_state.h"
#include "tests/paths/environment_guard.h"
#include "tests/support/scenario.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Used for membership alone, so the order of the characters does not matter here.
constexpr wchar_t tag_alphabet[] =
    L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// After a failed expansion, text holds what was written before the failure, and the tests compare
// that as well.
struct Expansion {
    bool result;
    std::wstring text;
};

// Expands into a buffer of exactly `capacity` code units followed by a
// guard, so that a write past the capacity shows.
Expansion expand(const std::wstring& template_text, size_t capacity = 4096) {
    // The fill is not zero, so a terminator found later was written by the expansion and not left
    // from the start.
    std::vector<wchar_t> output(capacity + 1, L'#');
    bool result = expand_path_template(output.data(), template_text.c_str(), capacity);
    EXPECT_EQ(output[capacity], L'#') << "written past the capacity";
    // The search stops at the capacity, so a terminator placed in the guard unit does not count.
    EXPECT_NE(wmemchr(output.data(), L'\0', capacity), nullptr) << "not terminated";
    // wcsnlen keeps the read within the capacity even when the terminator check above has failed.
    return {result, std::wstring(output.data(), wcsnlen(output.data(), capacity))};
}

// Removes the whole run of backslashes, and a drive root is no exception: "C:\" becomes "C:".
std::wstring without_trailing_backslashes(std::wstring path) {
    while (!path.empty() && path.back() == L'\\')
        path.pop_back();
    return path;
}

std::wstring temp_folder() {
    // GetTempPathW may need MAX_PATH + 1 units, one more than the other folder calls here. Its
    // path ends in a backslash, which the expected texts leave out.
    wchar_t path[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, path);
    return without_trailing_backslashes(path);
}

std::wstring shell_folder(int folder) {
    wchar_t path[MAX_PATH];
    EXPECT_EQ(SHGetFolderPathW(nullptr, folder, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
    return without_trailing_backslashes(path);
}

// Stripped so that callers can append a backslash and a name: at a drive root, "C:" and "\a" join
// without doubling the backslash.
std::wstring current_directory() {
    wchar_t path[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, path);
    return without_trailing_backslashes(path);
}

int64_t system_time() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // The high half is widened before the shift; shifting a 32-bit value by 32 would be undefined.
    // The result counts 100-nanosecond units.
    return static_cast<int64_t>(static_cast<uint64_t>(now.dwHighDateTime) << 32 |
                                now.dwLowDateTime);
}

// Empty text needs its own test, since find_first_not_of finds nothing in it and would let it
// pass. Digits of other scripts are refused.
bool all_digits(const std::wstring& text) {
    return !text.empty() && text.find_first_not_of(L"0123456789") == std::wstring::npos;
}

// Every test starts with the per-run variables absent and leaves the
// environment and the argument vector as it found them.
class TemplateTest : public testing::Test {
  protected:
    // guard_ is a member and so has saved the old values before this runs. TMP and TEMP stay set,
    // since {TEMP} needs a real folder.
    void SetUp() override {
        for (const wchar_t* name : {L"MORVEL_ONEFILE_PARENT", L"MORVEL_ONEFILE_START",
                                    L"MORVEL_ONEFILE_TIME_US", L"MORVEL_ONEFILE_RANDOM"})
            SetEnvironmentVariableW(name, nullptr);
    }
    // Runs before the members are destroyed, so the globals no longer point into arguments_ when
    // that array goes. The environment follows when guard_ is destroyed.
    void TearDown() override {
        launcher_argc = saved_argc_;
        launcher_argv = saved_argv_;
    }

    // Sets argument 0 of the launcher's argument vector.
    void set_argument0(const wchar_t* argument0) {
        // The fixture keeps a copy of its own because launcher_argv takes writable strings and
        // must stay valid until TearDown. Take the pointer after the assignment, which may move
        // the text.
        argument0_ = argument0;
        arguments_[0] = argument0_.data();
        arguments_[1] = nullptr;
        launcher_argc = 1;
        launcher_argv = arguments_;
    }

    // TMP and TEMP are here for the drive root test, which overwrites both.
    EnvironmentGuard guard_{L"MORVEL_ONEFILE_PARENT",
                            L"MORVEL_ONEFILE_START",
                            L"MORVEL_ONEFILE_TIME_US",
                            L"MORVEL_ONEFILE_RANDOM",
                            L"TMP",
                            L"TEMP"};

  private:
    // Initialised while the fixture is constructed, before set_argument0 can replace the globals.
    int saved_argc_ = launcher_argc;
    wchar_t** saved_argv_ = launcher_argv;
    std::wstring argument0_;
    wchar_t* arguments_[2] = {};
};

// In `expected`, <T>, <H> and <C> stand for the temporary, profile and local
// application data folders without their final backslash.
struct TemplateCase {
    const wchar_t* template_text;
    // In code units, the terminator included: "abc" needs 4.
    size_t capacity;
    bool result;
    const wchar_t* expected;
};

// GoogleTest finds this overload by the argument's type and uses it to describe the case.
void PrintTo(const TemplateCase& c, std::ostream* os) {
    *os << (*c.template_text == L'\0' ? "(empty)" : narrow(c.template_text)) << " capacity "
        << c.capacity;
}

// Called from the test bodies, so the folders are looked up when a test runs and not when the
// table is built.
std::wstring fill_folders(std::wstring text) {
    const std::pair<const wchar_t*, std::wstring> folders[] = {
        {L"<T>", temp_folder()},
        {L"<H>", shell_folder(CSIDL_PROFILE)},
        {L"<C>", shell_folder(CSIDL_LOCAL_APPDATA)}};
    for (const auto& [marker, folder] : folders) {
        // The search starts again from the front after each replacement. It ends because a Windows
        // path cannot contain "<", so no folder brings a marker back in. The 3 is the length of a
        // marker.
        for (size_t at = text.find(marker); at != std::wstring::npos; at = text.find(marker))
            text.replace(at, 3, folder);
    }
    return text;
}

// WithParamInterface adds the parameter alone; TestWithParam would bring a second testing::Test
// base beside the one from TemplateTest.
class TemplateCaseTest : public TemplateTest, public testing::WithParamInterface<TemplateCase> {};

// The text is compared for failing cases too, which pins how far the expansion got.
TEST_P(TemplateCaseTest, ExpandsToExpectedText) {
    const TemplateCase& c = GetParam();
    Expansion expansion = expand(c.template_text, c.capacity);
    EXPECT_EQ(expansion.result, c.result);
    EXPECT_EQ(expansion.text, fill_folders(c.expected));
}

// Capacities count the terminator. "Test Company" has 12 characters, so 13 just holds it and a
// following "!" fails. With capacity 3, "{TEMP}ab" skips the folder and "ab" plus terminator fill
// the buffer. In "x\\{TEMP}" with capacity 4, the x, two backslashes and the terminator leave no
// room; the folder is skipped and the stripping removes both backslashes, leaving "x". The
// company, product and version texts must match the build settings the tests are linked with.
INSTANTIATE_TEST_SUITE_P(
    Templates, TemplateCaseTest,
    testing::Values(
        TemplateCase{L"", 4096, true, L""}, TemplateCase{L"", 1, true, L""},
        // A literal without room fails where it stands.
        TemplateCase{L"abc", 4, true, L"abc"}, TemplateCase{L"abc", 3, false, L"ab"},
        TemplateCase{L"Test Company", 5, false, L"Test"},
        TemplateCase{L"{COMPANY}", 13, true, L"Test Company"},
        TemplateCase{L"{COMPANY}!", 13, false, L"Test Company"},
        // Names ignore ASCII case; the folders lose their final backslash.
        TemplateCase{L"{TEMP}", 4096, true, L"<T>"}, TemplateCase{L"{temp}", 4096, true, L"<T>"},
        TemplateCase{L"{Temp}\\x", 4096, true, L"<T>\\x"},
        TemplateCase{L"{HOME}", 4096, true, L"<H>"},
        TemplateCase{L"{home}\\x", 4096, true, L"<H>\\x"},
        TemplateCase{L"{CACHE_DIR}", 4096, true, L"<C>"},
        TemplateCase{L"{COMPANY}|{product}|{Version}|{FILE_VERSION}|{product_VERSION}", 4096, true,
                     L"Test Company|Test Product|1.2.3.4|1.2.3.5|1.2.3.6"},
        TemplateCase{L"{CACHE_DIR}\\{Payload_Id}", 4096, true,
                     L"<C>\\0123456789abcdef0123456789abcdef"},
        // A temporary folder that does not fit appends nothing and the
        // expansion goes on; the stripping then reaches the text before it.
        TemplateCase{L"{TEMP}ab", 3, true, L"ab"}, TemplateCase{L"x\\\\{TEMP}", 4, true, L"x"},
        TemplateCase{L"\\\\{TEMP}", 3, true, L""},
        // An unclosed name is dropped; a second "{" restarts the name.
        TemplateCase{L"abc{TEMP", 4096, true, L"abc"}, TemplateCase{L"abc{", 4096, true, L"abc"},
        TemplateCase{L"{A{TEMP}", 4096, true, L"<T>"},
        // Unknown names fail with the text before the "{".
        TemplateCase{L"{}", 4096, false, L""}, TemplateCase{L"ab{}cd", 4096, false, L"ab"},
        TemplateCase{L"ab{NOPE}cd", 4096, false, L"ab"},
        TemplateCase{L"ab{TEMPS}", 4096, false, L"ab"},
        TemplateCase{L"ab{ TEMP}", 4096, false, L"ab"},
        TemplateCase{L"{TEMP}\\{NOPE}", 4096, false, L"<T>\\"},
        // A "}" outside a reference is a literal.
        TemplateCase{L"a}b", 4096, true, L"a}b"}, TemplateCase{L"{TEMP}}", 4096, true, L"<T>}"},
        TemplateCase{L"}", 1, false, L""}));

// Setting values (the program's arguments and environment): {TARGET_DIR}
// and doubled braces; the per-run variables name nothing there, and
// {TARGET_DIR} names nothing in a target template. "<D>" stands for the
// target directory path.
struct SettingValueCase {
    const wchar_t* text;
    bool result;
    const wchar_t* expected;
};

void PrintTo(const SettingValueCase& c, std::ostream* os) {
    *os << testing::PrintToString(std::wstring(c.text));
}

class SettingValueTest : public TemplateTest,
                         public testing::WithParamInterface<SettingValueCase> {};

TEST_P(SettingValueTest, ExpandsToExpectedText) {
    const SettingValueCase& c = GetParam();
    // {TARGET_DIR} is read from this global, so it must be filled before the expansion.
    copy_text(target_directory_path, target_directory_capacity, L"C:\\t\\onefile_1");
    // One unit more than the capacity passed below, as a guard like the one in expand().
    std::vector<wchar_t> output(4097, L'#');
    bool result = expand_setting_value(output.data(), c.text, 4096);
    EXPECT_EQ(output[4096], L'#');
    EXPECT_EQ(result, c.result);
    std::wstring expected = c.expected;
    for (size_t at = expected.find(L"<D>"); at != std::wstring::npos; at = expected.find(L"<D>"))
        expected.replace(at, 3, L"C:\\t\\onefile_1");
    EXPECT_EQ(std::wstring(output.data()), expected);
    // The global is set at this point, so the failure comes from the name being refused and not
    // from an empty directory.
    EXPECT_FALSE(expand(L"{TARGET_DIR}").result) << "a target template may not name it";
}

// Braces pair from the left: in "{{{PRODUCT}}}" the first two give "{", the third opens the
// reference, its "}" closes it and the last two give "}". In "{{TARGET_DIR}}" both pairs are
// literals, so the name between them is plain text. A single "}" outside a reference stays as it
// is.
INSTANTIATE_TEST_SUITE_P(
    Values, SettingValueTest,
    testing::Values(
        SettingValueCase{L"{TARGET_DIR}\\main.js", true, L"<D>\\main.js"},
        SettingValueCase{L"{target_dir}", true, L"<D>"}, SettingValueCase{L"{{}}", true, L"{}"},
        SettingValueCase{L"{{TARGET_DIR}}", true, L"{TARGET_DIR}"},
        SettingValueCase{L"{{{PRODUCT}}}", true, L"{Test Product}"},
        SettingValueCase{L"a}b", true, L"a}b"},
        SettingValueCase{L"--name={COMPANY}", true, L"--name=Test Company"},
        SettingValueCase{L"x{PID}", false, L"x"}, SettingValueCase{L"x{RANDOM}", false, L"x"},
        SettingValueCase{L"{TIME}", false, L""}, SettingValueCase{L"{TIME_US}", false, L""}));

// An overlong name must be refused as unknown and not cut to a shorter one. It follows the rules
// of other names: the text before it stays, a new "{" discards it, and without a closing "}" it is
// dropped and the expansion succeeds.
TEST_F(TemplateTest, NameLongerThanItsBufferMatchesNothing) {
    std::wstring long_name(1100, L'A');
    EXPECT_FALSE(expand(L"ab{" + long_name + L"}cd").result);
    EXPECT_EQ(expand(L"ab{" + long_name + L"}cd").text, L"ab");
    // A name that overflows, then restarts, is read afresh.
    Expansion restarted = expand(L"{" + long_name + L"{TEMP}");
    EXPECT_TRUE(restarted.result);
    EXPECT_EQ(restarted.text, temp_folder());
    EXPECT_TRUE(expand(L"ab{" + long_name).result);
}

// A temporary folder at the root of a drive loses its backslash as well.
TEST_F(TemplateTest, TemporaryFolderAtDriveRoot) {
    // GetTempPathW looks at TMP before TEMP; setting both leaves no other value to be found.
    SetEnvironmentVariableW(L"TMP", L"C:\\");
    SetEnvironmentVariableW(L"TEMP", L"C:\\");
    wchar_t system_path[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, system_path);
    // Makes sure the system reports the root with its backslash, so that the next checks really
    // see one removed.
    ASSERT_STREQ(system_path, L"C:\\");
    EXPECT_EQ(expand(L"{TEMP}").text, L"C:");
    // With the root's backslash gone, the one in the template is the only separator, giving "C:\x"
    // and not "C:\\x".
    EXPECT_EQ(expand(L"{TEMP}\\x").text, L"C:\\x");
}

struct ProgramCase {
    const wchar_t* argument0;
    const wchar_t* template_text;
    const wchar_t* expected;
};

void PrintTo(const ProgramCase& c, std::ostream* os) {
    *os << narrow(c.argument0) << " in " << narrow(c.template_text);
}

class ProgramCaseTest : public TemplateTest, public testing::WithParamInterface<ProgramCase> {};

// The capacity is expand()'s default, so these cases test where the path is cut and not the lack
// of room.
TEST_P(ProgramCaseTest, ExpandsArgumentZero) {
    const ProgramCase& c = GetParam();
    set_argument0(c.argument0);
    Expansion expansion = expand(c.template_text);
    EXPECT_TRUE(expansion.result);
    EXPECT_EQ(expansion.text, c.expected);
}

// {PROGRAM_BASE} drops ".exe" in any case, but only at the very end: "tool.exe.bak" and the folder
// "d.exe" keep theirs. {PROGRAM_DIR} cuts at the last backslash; a path without one, such as
// "C:/a/b/tool.exe", stays whole, and "\tool.exe" leaves nothing. In "pre\{PROGRAM_DIR}" the
// backslash belongs to the text before the reference and must not be taken for the cut.
INSTANTIATE_TEST_SUITE_P(
    Programs, ProgramCaseTest,
    testing::Values(ProgramCase{L"C:\\a\\b\\tool.exe", L"{PROGRAM}", L"C:\\a\\b\\tool.exe"},
                    ProgramCase{L"Tool.EXE", L"{PROGRAM_BASE}", L"Tool"},
                    ProgramCase{L"tool.exe.bak", L"{PROGRAM_BASE}", L"tool.exe.bak"},
                    ProgramCase{L".exe", L"{PROGRAM_BASE}", L""},
                    ProgramCase{L"exe", L"{PROGRAM_BASE}", L"exe"},
                    ProgramCase{L"C:\\d.exe\\Tool.Exe", L"{program_base}", L"C:\\d.exe\\Tool"},
                    ProgramCase{L"C:\\a\\b\\tool.exe", L"{PROGRAM_DIR}", L"C:\\a\\b"},
                    ProgramCase{L"tool.exe", L"{PROGRAM_DIR}", L"tool.exe"},
                    ProgramCase{L"C:/a/b/tool.exe", L"{PROGRAM_DIR}", L"C:/a/b/tool.exe"},
                    ProgramCase{L"\\tool.exe", L"{PROGRAM_DIR}", L""},
                    // The nested expansion appends after the text before it,
                    // and only the appended text is cut.
                    ProgramCase{L"Tool.exe", L"x-{PROGRAM_BASE}-y", L"x-Tool-y"},
                    ProgramCase{L"tool.exe", L"pre\\{PROGRAM_DIR}", L"pre\\tool.exe"},
                    ProgramCase{L"C:\\a\\tool.exe", L"{PROGRAM_DIR}\\{PROGRAM_BASE}",
                                L"C:\\a\\C:\\a\\tool"}));

TEST_F(TemplateTest, ProcessIdFromParentVariableOrOwn) {
    std::wstring own = std::to_wstring(GetCurrentProcessId());
    EXPECT_EQ(expand(L"{PID}").text, own);
    // The own process id is not stored.
    EXPECT_EQ(EnvironmentGuard::read(L"MORVEL_ONEFILE_PARENT"), std::nullopt);

    // An empty variable counts as absent, so the own process id is used again.
    SetEnvironmentVariableW(L"MORVEL_ONEFILE_PARENT", L"");
    EXPECT_EQ(expand(L"{pid}").text, own);
    // The leading zeros come through, so the variable is passed on as text and not converted to a
    // number.
    SetEnvironmentVariableW(L"MORVEL_ONEFILE_PARENT", L"000123");
    EXPECT_EQ(expand(L"<{PID}>").text, L"<000123>");
}

// Environment first: a variable that holds an absolute path names the shell
// folder (trailing backslashes stripped as the shell's are); one that is
// absent, empty or relative leaves the lookup to the shell. An expansion
// through the shell reads neither variable.
struct FolderVariableCase {
    const wchar_t* template_text;
    const wchar_t* variable;
    const wchar_t* value;    // nullptr: absent
    const wchar_t* expected; // <H>, <C>: the shell's folder
    // What the expansion is expected to report through its last argument when the environment is
    // asked first.
    bool took_environment;
};

void PrintTo(const FolderVariableCase& c, std::ostream* os) {
    // Slashes for backslashes: a test name must not end in a backslash.
    std::string value = c.value == nullptr ? "(absent)" : narrow(c.value);
    // The drive and share paths in the table would otherwise fill the printed name with
    // backslashes.
    std::replace(value.begin(), value.end(), '\\', '/');
    // Shortens long_folder, whose 260 units print as the first 20 and "..(260 units)".
    if (value.size() > 40)
        value = value.substr(0, 20) + "..(" + std::to_string(value.size()) + " units)";
    *os << narrow(c.template_text) << " " << narrow(c.variable) << "=" << value;
}

// An absolute path of MAX_PATH code units: longer than any the shell names.
const std::wstring long_folder = L"Q:\\" + std::wstring(MAX_PATH - 3, L'a');

// Adds the two folder variables to those TemplateTest saves; both guards restore their own set
// when the fixture is destroyed.
class FolderVariableTest : public TemplateTest,
                           public testing::WithParamInterface<FolderVariableCase> {
  protected:
    EnvironmentGuard folders_{L"LOCALAPPDATA", L"USERPROFILE"};
};

TEST_P(FolderVariableTest, EnvironmentFirstTakesAnAbsolutePathOnly) {
    const FolderVariableCase& c = GetParam();
    std::wstring expected = fill_folders(c.expected);
    // Every case's template is its folder and "\\x".
    std::wstring shell =
        fill_folders(std::wstring(c.variable) == L"LOCALAPPDATA" ? L"<C>\\x" : L"<H>\\x");
    SetEnvironmentVariableW(c.variable, c.value);

    wchar_t output[4096];
    bool took = !c.took_environment;
    ASSERT_TRUE(expand_path_template(output, c.template_text, 4096,
                                     {ShellFolders::environment_first}, &took));
    EXPECT_EQ(output, expected);
    EXPECT_EQ(took, c.took_environment);

    took = true;
    ASSERT_TRUE(
        expand_path_template(output, c.template_text, 4096, {ShellFolders::from_shell}, &took));
    EXPECT_EQ(output, shell);
    EXPECT_FALSE(took);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, FolderVariableTest,
    testing::Values(
        FolderVariableCase{L"{CACHE_DIR}\\x", L"LOCALAPPDATA", L"Q:\\cache\\", L"Q:\\cache\\x",
                           true},
        FolderVariableCase{L"{CACHE_DIR}\\x", L"LOCALAPPDATA", L"\\\\server\\share",
                           L"\\\\server\\share\\x", true},
        FolderVariableCase{L"{HOME}\\x", L"USERPROFILE", L"q:\\users\\me", L"q:\\users\\me\\x",
                           true},
        FolderVariableCase{L"{CACHE_DIR}\\x", L"LOCALAPPDATA", nullptr, L"<C>\\x", false},
        FolderVariableCase{L"{CACHE_DIR}\\x", L"LOCALAPPDATA", L"", L"<C>\\x", false},
        FolderVariableCase{L"{CACHE_DIR}\\x", L"LOCALAPPDATA", L"AppData\\Local", L"<C>\\x", false},
        FolderVariableCase{L"{CACHE_DIR}\\x", L"LOCALAPPDATA", L"Q:cache", L"<C>\\x", false},
        FolderVariableCase{L"{HOME}\\x", L"USERPROFILE", L"\\users\\me", L"<H>\\x", false},
        FolderVariableCase{L"{CACHE_DIR}\\x", L"LOCALAPPDATA", long_folder.c_str(), L"<C>\\x",
                           false}));

// The build's template: the temporary folder, one backslash, the parent's
// process id, six digits of microseconds and an 11-character tag, the last
// two kept in the environment for the child.
TEST_F(TemplateTest, BuildTemplateShape) {
    // The cast gives both list elements one type, which the deduction needs. The first round uses
    // the own process id, the second the parent's.
    for (const wchar_t* parent : {static_cast<const wchar_t*>(nullptr), L"4242"}) {
        SetEnvironmentVariableW(L"MORVEL_ONEFILE_PARENT", parent);
        // The first round has stored its time and tag; without removing them the second round
        // would read those back and draw nothing.
        SetEnvironmentVariableW(L"MORVEL_ONEFILE_TIME_US", nullptr);
        SetEnvironmentVariableW(L"MORVEL_ONEFILE_RANDOM", nullptr);
        Expansion expansion = expand(onefile_target_template);
        ASSERT_TRUE(expansion.result);

        // Read after the expansion, which is what stores them. A missing variable turns into an
        // empty string and fails the length check.
        std::wstring time_us = EnvironmentGuard::read(L"MORVEL_ONEFILE_TIME_US").value_or(L"");
        std::wstring tag = EnvironmentGuard::read(L"MORVEL_ONEFILE_RANDOM").value_or(L"");
        EXPECT_EQ(time_us.size(), 6u);
        EXPECT_TRUE(all_digits(time_us)) << narrow(time_us);
        EXPECT_EQ(tag.size(), 11u);
        EXPECT_EQ(tag.find_first_not_of(tag_alphabet), std::wstring::npos) << narrow(tag);

        std::wstring pid = parent ? parent : std::to_wstring(GetCurrentProcessId());
        EXPECT_EQ(expansion.text,
                  temp_folder() + L"\\onefile_" + pid + L"_" + time_us + L"_" + tag);
        // Compares equal because the time and the tag are now read from the environment.
        EXPECT_EQ(expand(onefile_target_template).text, expansion.text);
    }
}

// The first reference draws the value and stores it; every later one, in the
// same template or the next expansion, reads it back.
TEST_F(TemplateTest, PerRunValuesAreDrawnOnceAndStored) {
    // The names do not match throughout: {TIME} is kept in MORVEL_ONEFILE_START.
    const std::pair<const wchar_t*, const wchar_t*> variables[] = {
        {L"RANDOM", L"MORVEL_ONEFILE_RANDOM"},
        {L"TIME_US", L"MORVEL_ONEFILE_TIME_US"},
        {L"TIME", L"MORVEL_ONEFILE_START"}};
    for (const auto& [name, variable] : variables) {
        SCOPED_TRACE(narrow(name));
        std::wstring reference = L"{" + std::wstring(name) + L"}";
        Expansion expansion = expand(reference + L"|" + reference);
        ASSERT_TRUE(expansion.result);
        // "|" is neither a digit nor in the tag alphabet, so the first one found ends the first
        // value.
        size_t bar = expansion.text.find(L'|');
        ASSERT_NE(bar, std::wstring::npos);
        std::wstring value = expansion.text.substr(0, bar);
        EXPECT_FALSE(value.empty());
        EXPECT_EQ(expansion.text.substr(bar + 1), value);
        // The variable must exist and hold the very text that was expanded, not another form of
        // the same value.
        EXPECT_EQ(EnvironmentGuard::read(variable), value);
        EXPECT_EQ(expand(reference).text, value);
    }
}

// Values found in the environment in the form a parent writes are used as
// they are; other forms stop the launcher (see the stop cases).
TEST_F(TemplateTest, StoredValuesAreTakenUnchanged) {
    // The tag has 11 characters and includes both "-" and "_". The two times begin with zeros,
    // which would be lost if they were read as numbers and written again.
    SetEnvironmentVariableW(L"MORVEL_ONEFILE_RANDOM", L"Ab-_09zZxY8");
    SetEnvironmentVariableW(L"MORVEL_ONEFILE_TIME_US", L"000012");
    SetEnvironmentVariableW(L"MORVEL_ONEFILE_START", L"0133456789012345678");
    EXPECT_EQ(expand(L"{RANDOM}/{TIME_US}/{TIME}").text, L"Ab-_09zZxY8/000012/0133456789012345678");
}

// TIME is the system time in 100-nanosecond units, TIME_US the microseconds
// within its second.
TEST_F(TemplateTest, TimesComeFromTheSystemTime) {
    // The two readings enclose the expansion, so the drawn time must lie between them, ends
    // included.
    int64_t before = system_time();
    Expansion expansion = expand(L"{TIME}");
    int64_t after = system_time();
    ASSERT_TRUE(all_digits(expansion.text)) << narrow(expansion.text);
    int64_t time = std::stoll(expansion.text);
    EXPECT_LE(before, time);
    EXPECT_LE(time, after);

    before = system_time();
    expansion = expand(L"{TIME_US}");
    after = system_time();
    ASSERT_TRUE(all_digits(expansion.text)) << narrow(expansion.text);
    // The microseconds start again from 0 at each full second, so the bounds hold only if both
    // readings fall in the same one. A second is 10000000 units; dividing by 10 gives microseconds
    // and the remainder by 1000000 drops the whole seconds.
    if (before / 10000000 == after / 10000000) {
        long microseconds = std::stol(expansion.text);
        EXPECT_LE(before / 10 % 1000000, microseconds);
        EXPECT_LE(microseconds, after / 10 % 1000000);
    }
}

// Units below a microsecond are cut, not rounded: 427 units are 42 microseconds, padded to
// "000042", and 9999999 stays "999999". For 133456789012345678, a tenth is 13345678901234567,
// whose last six digits are 234567.
TEST(TimeUsTest, SixDigitsOfMicrosecondsWithinTheSecond) {
    const std::pair<int64_t, const wchar_t*> cases[] = {{0, L"000000"},
                                                        {427, L"000042"},
                                                        {9999999, L"999999"},
                                                        {10000000, L"000000"},
                                                        {133000000000000427, L"000042"},
                                                        {133456789012345678, L"234567"}};
    for (const auto& [system_time_value, expected] : cases) {
        wchar_t text[time_us_text_capacity];
        format_time_us(system_time_value, text);
        EXPECT_STREQ(text, expected) << system_time_value;
    }
}

// Two processes draw different tags.
ONEFILE_SCENARIO(print_random) {
    wchar_t output[64];
    expand_path_template(output, L"{RANDOM}", 64);
    // No line end is printed, so the output is exactly the 11 characters of the tag.
    fputs(narrow(output).c_str(), stdout);
    return 0;
}

// The fixture has removed MORVEL_ONEFILE_RANDOM, so neither child can inherit a tag from this
// process; with a stored one both would print the same.
TEST_F(TemplateTest, EachProcessDrawsItsOwnTag) {
    ProcessResult first = run_scenario("print_random");
    ProcessResult second = run_scenario("print_random");
    EXPECT_EQ(first.exit_code, 0u);
    EXPECT_EQ(first.out.size(), 11u);
    EXPECT_EQ(second.out.size(), 11u);
    EXPECT_NE(first.out, second.out);
}

// The path is rewritten in place in target_directory_path. In "a\.\b\..\c" the "." vanishes and
// ".." takes back "b", leaving "a\c" under the current directory; the second path has a drive and
// does not depend on that directory.
TEST_F(TemplateTest, AbsolutePathIsNormalised) {
    copy_text(target_directory_path, target_directory_capacity, L"a\\.\\b\\..\\c");
    make_target_directory_absolute();
    EXPECT_EQ(std::wstring(target_directory_path), current_directory() + L"\\a\\c");

    copy_text(target_directory_path, target_directory_capacity, L"C:\\x\\..\\y");
    make_target_directory_absolute();
    EXPECT_STREQ(target_directory_path, L"C:\\y");
}

// A relative path whose full form has exactly `length` code units.
std::wstring relative_path_for_full_length(size_t length) {
    std::wstring relative;
    // The 1 is the backslash between the two parts: with a current directory of 20 units and a
    // length of 4095, the relative path gets 4074. The length must exceed the current directory by
    // at least 2, or the subtraction wraps or leaves an empty string for back().
    size_t wanted = length - current_directory().size() - 1;
    // Each hundredth character is a backslash, so no name in the path is longer than 99
    // characters.
    while (relative.size() < wanted)
        relative += relative.size() % 100 == 99 ? L'\\' : L'd';
    // A path such as one of 4000 units would end in a backslash; replacing it keeps the length and
    // ends the path in a name.
    if (relative.back() == L'\\')
        relative.back() = L'e';
    return relative;
}

// With the terminator this makes 4096 units. The scenario absolute_path_too_long tries one unit
// more and stops.
TEST_F(TemplateTest, AbsolutePathOf4095CodeUnitsFits) {
    std::wstring relative = relative_path_for_full_length(4095);
    copy_text(target_directory_path, target_directory_capacity, relative.c_str());
    make_target_directory_absolute();
    EXPECT_EQ(std::wstring(target_directory_path), current_directory() + L"\\" + relative);
}

// The ends that stop the launcher, and one run of the same code that does not.
ONEFILE_SCENARIO(company_past_capacity) {
    // One unit short: "Test Company" takes 12 and its terminator a thirteenth. An expansion that
    // returns gives 0 or 1, so neither outcome can pass for the expected 3.
    wchar_t output[12];
    return expand_path_template(output, L"{COMPANY}", 12) ? 0 : 1;
}
ONEFILE_SCENARIO(program_past_capacity) {
    static wchar_t argument0[] = L"tool.exe";
    static wchar_t* arguments[] = {argument0, nullptr};
    launcher_argc = 1;
    launcher_argv = arguments;
    // "tool.exe" and its terminator need 9 units. The full argument has to fit before ".exe" is
    // cut off.
    wchar_t output[10];
    // "ab" leaves 8 units of room: "tool" would fit, "tool.exe" does not.
    return expand_path_template(output, L"ab{PROGRAM_BASE}", 10) ? 0 : 1;
}
// No argument vector at all, while program_argument_missing has a vector whose first entry is
// null.
ONEFILE_SCENARIO(program_vector_missing) {
    launcher_argc = 0;
    launcher_argv = nullptr;
    wchar_t output[64];
    return expand_path_template(output, L"{PROGRAM}", 64) ? 0 : 1;
}
ONEFILE_SCENARIO(program_argument_missing) {
    static wchar_t* arguments[] = {nullptr};
    launcher_argc = 0;
    launcher_argv = arguments;
    wchar_t output[64];
    return expand_path_template(output, L"{PROGRAM_DIR}", 64) ? 0 : 1;
}
// The variable comes from the StopCase that runs this, so one scenario serves valid and invalid
// values alike.
ONEFILE_SCENARIO(pid) {
    wchar_t output[64];
    return expand_path_template(output, L"{PID}", 64) ? 0 : 1;
}
// Refers to all three stored values, so a bad form in any one of them is met. With a time of 18
// digits the text takes 37 units, well within the buffer.
ONEFILE_SCENARIO(per_run_values) {
    wchar_t output[64];
    return expand_path_template(output, L"{TIME}_{TIME_US}_{RANDOM}", 64) ? 0 : 1;
}
ONEFILE_SCENARIO(absolute_path_too_long) {
    // One unit longer than the path that AbsolutePathOf4095CodeUnitsFits accepts.
    std::wstring relative = relative_path_for_full_length(4096);
    copy_text(target_directory_path, target_directory_capacity, relative.c_str());
    make_target_directory_absolute();
    return 0;
}
ONEFILE_SCENARIO(absolute_path_of_nothing) {
    // Empties the path explicitly, so the scenario does not depend on what the global held before.
    target_directory_path[0] = L'\0';
    make_target_directory_absolute();
    return 0;
}

struct StopCase {
    const char* scenario;
    // One "NAME=value" entry for the child, or nullptr to add none.
    const wchar_t* environment;
    DWORD exit_code;
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.scenario;
    if (c.environment != nullptr)
        *os << " with " << narrow(c.environment);
}

// Needs no TemplateTest, since the argument vector and target path that the scenarios change
// belong to the child process.
class StopCaseTest : public testing::TestWithParam<StopCase> {};

// The table also holds cases that end with 0; they show that the same scenario runs through when
// its values are well formed. Both kinds must print nothing.
TEST_P(StopCaseTest, EndsWithAbnormalStop) {
    const StopCase& c = GetParam();
    ProcessOptions options;
    if (c.environment != nullptr)
        options.environment.push_back(c.environment);
    ProcessResult result = run_scenario(c.scenario, options);
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.out + result.err, "");
}

// A parent id must be plain digits: "0123" passes, while a sign, a space or a letter stops the
// launcher. A tag must have exactly 11 characters of its alphabet, so 10 and 12 letters fail, and
// so does "AAAAA.AAAAA", which has the right length but a dot. The microseconds need six digits:
// "12345" is too short, and "12345\" has six characters but not six digits.
INSTANTIATE_TEST_SUITE_P(
    Stops, StopCaseTest,
    testing::Values(StopCase{"company_past_capacity", nullptr, 3},
                    StopCase{"program_past_capacity", nullptr, 3},
                    StopCase{"program_vector_missing", nullptr, 3},
                    StopCase{"program_argument_missing", nullptr, 3},
                    StopCase{"pid", L"MORVEL_ONEFILE_PARENT=0123", 0},
                    StopCase{"pid", L"MORVEL_ONEFILE_PARENT=12a", 3},
                    StopCase{"pid", L"MORVEL_ONEFILE_PARENT= 12", 3},
                    StopCase{"pid", L"MORVEL_ONEFILE_PARENT=+12", 3},
                    StopCase{"pid", L"MORVEL_ONEFILE_PARENT=-5", 3},
                    // Digits of other scripts (Arabic-Indic one, two).
                    StopCase{"pid", L"MORVEL_ONEFILE_PARENT=\u0661\u0662", 3},
                    // Per-run values steer the target directory's
                    // name: only the forms a parent writes pass.
                    StopCase{"per_run_values", nullptr, 0},
                    StopCase{"per_run_values", L"MORVEL_ONEFILE_RANDOM=..\\..\\x\\abcd", 3},
                    StopCase{"per_run_values", L"MORVEL_ONEFILE_RANDOM=AAAAAAAAAA", 3},
                    StopCase{"per_run_values", L"MORVEL_ONEFILE_RANDOM=AAAAAAAAAAAA", 3},
                    StopCase{"per_run_values", L"MORVEL_ONEFILE_RANDOM=AAAAA.AAAAA", 3},
                    StopCase{"per_run_values", L"MORVEL_ONEFILE_TIME_US=12345", 3},
                    StopCase{"per_run_values", L"MORVEL_ONEFILE_TIME_US=12345\\", 3},
                    StopCase{"per_run_values",
                             L"MORVEL_ONEFILE_TIME_US=\u0661\u0662\u0663\u0664\u0665\u0666", 3},
                    StopCase{"per_run_values", L"MORVEL_ONEFILE_START=12\\..", 3},
                    StopCase{"absolute_path_too_long", nullptr, 3},
                    StopCase{"absolute_path_of_nothing", nullptr, 3}));

} // namespace
