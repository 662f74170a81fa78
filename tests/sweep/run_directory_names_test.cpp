// The shapes of run directory names: which names a sweep takes for a run's,
// with the process id they carry. The test executables' build settings name
// the product "Test Product" and the version "1.2.3.4".
#include "sweep/run_directory_names.h"

#include "tests/support/utf8_text.h"

#include <gtest/gtest.h>

#include <cwchar>

namespace {

struct NameCase {
    const wchar_t* template_text;
    const wchar_t* name;
    bool matches;
    uint32_t pid;
};

void PrintTo(const NameCase& name_case, std::ostream* os) {
    *os << narrow(name_case.template_text) << " / " << narrow(name_case.name);
}

class RunNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(RunNameTest, MatchesTheShapeOfTheLastComponent) {
    const NameCase& name_case = GetParam();
    RunNameShape shape;
    ASSERT_TRUE(read_run_name_shape(name_case.template_text, shape));
    RunNameMatch match = match_run_name(shape, name_case.name, wcslen(name_case.name));
    EXPECT_EQ(match.matches, name_case.matches);
    if (name_case.matches && name_case.pid != 0) {
        EXPECT_EQ(match.pid, name_case.pid);
    }
}

constexpr const wchar_t* default_template = L"{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}";

INSTANTIATE_TEST_SUITE_P(
    Names, RunNameTest,
    testing::Values(
        // The default template.
        NameCase{default_template, L"onefile_1234_056789_Ab-_09zZyYx", true, 1234},
        NameCase{default_template, L"ONEFILE_1234_056789_Ab-_09zZyYx", true, 1234},
        NameCase{default_template, L"onefile_4294967295_000000_AAAAAAAAAAA", true, 4294967295u},
        NameCase{default_template, L"onefile_4294967296_000000_AAAAAAAAAAA", false, 0},
        NameCase{default_template, L"onefile_backup", false, 0},
        NameCase{default_template, L"onefile_1234_05678_AAAAAAAAAAA", false, 0},
        NameCase{default_template, L"onefile_1234_056789_AAAAAAAAAA", false, 0},
        NameCase{default_template, L"onefile_1234_056789_AAAAAAAAAAAA", false, 0},
        NameCase{default_template, L"onefile_1234_056789_AAAAAAAAA.A", false, 0},
        NameCase{default_template, L"onefile__056789_AAAAAAAAAAA", false, 0},
        NameCase{default_template, L"onefile_12a4_056789_AAAAAAAAAAA", false, 0},
        NameCase{default_template, L"xonefile_1234_056789_AAAAAAAAAAA", false, 0},
        NameCase{default_template, L"onefile_1234_056789_AAAAAAAAAAA.removing", false, 0},
        // Only the last component counts; the build's constants stand for
        // their values, case ignored; {TIME} takes up to 19 digits.
        NameCase{L"{TEMP}\\{PID}\\{product}-{VERSION}-{TIME}", L"test product-1.2.3.4-133", true,
                 0},
        NameCase{L"{TEMP}\\{PID}\\{product}-{VERSION}-{TIME}", L"Test Product-1.2.3.5-133", false,
                 0},
        NameCase{L"{TEMP}\\{product}-{TIME}", L"Test Product-12345678901234567890", false, 0},
        // Digits next to digits: every {PID} the same digits.
        NameCase{L"{TEMP}/run{PID}{TIME_US}", L"run77123456", true, 77},
        NameCase{L"{TEMP}\\{PID}x{PID}", L"12x12", true, 12},
        NameCase{L"{TEMP}\\{PID}x{PID}", L"12x13", false, 0},
        // A "}" outside a reference is text; a reference left open is dropped.
        NameCase{L"{TEMP}\\a}{RANDOM}{unclosed\\b", L"a}AAAAAAAAAAA", true, 0}));

// Templates whose last component gives no shape to look for.
TEST(RunNameShapeTest, NoShapeWithoutPerRunVariablesOrWithFolders) {
    for (const wchar_t* template_text :
         {L"{TEMP}\\onefile", L"{TEMP}\\{PID}\\app", L"{TEMP}\\{PROGRAM_BASE}_{PID}",
          L"{TEMP}\\{HOME}{PID}", L"{TEMP}\\{NOSUCH}_{PID}", L"{TEMP}\\{TARGET_DIR}_{PID}",
          L"{TEMP}\\onefile_{PID}\\"}) {
        RunNameShape shape;
        EXPECT_FALSE(read_run_name_shape(template_text, shape)) << narrow(template_text);
    }
}

} // namespace
