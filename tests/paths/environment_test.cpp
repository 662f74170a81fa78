#include "base/environment.h"

#include "tests/paths/environment_guard.h"
#include "tests/support/scenario.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

// ReadsGiveIndependentCopies spells this name again as a narrow literal, so the two must change
// together.
constexpr wchar_t test_variable[] = L"ONEFILE_PATHS_TEST_VALUE";
// 39 characters: the longest name the launcher widens.
constexpr char longest_name[] = "ONEFILE_PATHS_TEST_NAME_OF_39_CHARACTER";
// sizeof counts the terminator too: 40 bytes less one is 39.
static_assert(sizeof longest_name - 1 == 39);

// Returns 0 if the call comes back, which the test can tell from the expected exit code 3.
ONEFILE_SCENARIO(name_of_40_characters) {
    get_environment_variable("ONEFILE_PATHS_TEST_NAME_OF_40_CHARACTERS");
    return 0;
}
ONEFILE_SCENARIO(set_name_of_40_characters) {
    set_environment_variable("ONEFILE_PATHS_TEST_NAME_OF_40_CHARACTERS", L"x");
    return 0;
}

TEST(EnvironmentTest, AbsentAndEmptyReadAsAbsent) {
    EnvironmentGuard guard{test_variable};
    SetEnvironmentVariableW(test_variable, nullptr);
    EXPECT_EQ(get_environment_variable_wide(test_variable), nullptr);
    SetEnvironmentVariableW(test_variable, L"");
    EXPECT_EQ(get_environment_variable_wide(test_variable), nullptr);
}

// Each read is a copy of its own that later changes of the variable leave
// alone; the narrow name reads the same variable as the wide one.
TEST(EnvironmentTest, ReadsGiveIndependentCopies) {
    EnvironmentGuard guard{test_variable};
    SetEnvironmentVariableW(test_variable, L"first \u00e9\u65e5");
    wchar_t* first = get_environment_variable_wide(test_variable);
    // Both copies are checked after this change and the second read, so a buffer shared between
    // reads would show in the first.
    SetEnvironmentVariableW(test_variable, L"second");
    wchar_t* second = get_environment_variable("ONEFILE_PATHS_TEST_VALUE");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(first, L"first \u00e9\u65e5");
    EXPECT_STREQ(second, L"second");
}

// A long value comes back whole, its last code unit included.
TEST(EnvironmentTest, LongValueReadsWhole) {
    EnvironmentGuard guard{test_variable};
    std::wstring value(32766, L'v');
    value.back() = L'z';
    ASSERT_TRUE(SetEnvironmentVariableW(test_variable, value.c_str()));
    wchar_t* copy = get_environment_variable_wide(test_variable);
    ASSERT_NE(copy, nullptr);
    // Compared as a bool so that a failure prints the length, not 32766 characters.
    EXPECT_TRUE(std::wstring(copy) == value) << wcslen(copy) << " code units";
}

// 32767 code units fit the value buffer with its terminator; a value of
// 32768 or more does not and reads as absent.
TEST(EnvironmentTest, ValueThatDoesNotFitReadsAsAbsent) {
    EnvironmentGuard guard{test_variable};
    std::wstring longest(32767, L'v');
    longest.back() = L'z';
    ASSERT_TRUE(SetEnvironmentVariableW(test_variable, longest.c_str()));
    // Room for 32767 code units and the terminator; static keeps these 64 KB off the stack.
    static wchar_t probe[32768];
    if (GetEnvironmentVariableW(test_variable, probe, 32768) != 32767)
        GTEST_SKIP() << "Wine quirk: Wine 8 cuts values of 32767 code units or more to 32766 "
                        "and reports them as read whole";
    wchar_t* copy = get_environment_variable_wide(test_variable);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(std::wstring(copy) == longest) << wcslen(copy) << " code units";

    // 32768 is the first length that does not fit, 40000 one well past it.
    for (size_t length : {32768u, 40000u}) {
        std::wstring too_long(length, L'w');
        ASSERT_TRUE(SetEnvironmentVariableW(test_variable, too_long.c_str()));
        EXPECT_EQ(get_environment_variable_wide(test_variable), nullptr) << length;
    }
}

TEST(EnvironmentTest, SetAndUnsetWithLongestName) {
    // The guard copies the name into its own string, so the temporary may end with this statement.
    EnvironmentGuard guard{widen(longest_name).c_str()};
    set_environment_variable(longest_name, L"set value");
    EXPECT_EQ(EnvironmentGuard::read(widen(longest_name).c_str()), L"set value");
    wchar_t* value = get_environment_variable(longest_name);
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, L"set value");

    unset_environment_variable(longest_name);
    EXPECT_EQ(EnvironmentGuard::read(widen(longest_name).c_str()), std::nullopt);
    EXPECT_EQ(get_environment_variable(longest_name), nullptr);
}

TEST(EnvironmentTest, NameOf40CharactersStops) {
    for (const char* scenario : {"name_of_40_characters", "set_name_of_40_characters"}) {
        ProcessResult result = run_scenario(scenario);
        EXPECT_EQ(result.exit_code, 3u) << scenario;
        EXPECT_EQ(result.out + result.err, "") << scenario;
    }
}

} // namespace
