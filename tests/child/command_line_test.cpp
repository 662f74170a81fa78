#include "child/command_line.h"

#include "base/bounded_text.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

namespace {

std::wstring written_form(const wchar_t* argument) {
    // Appending starts at the terminating NUL, so without this the text of an earlier call would
    // stay in front.
    child_command_line[0] = 0;
    append_child_argument(argument);
    return child_command_line;
}

// What CommandLineToArgvW makes of `line`.
std::vector<std::wstring> split_line(const std::wstring& line) {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(line.c_str(), &count);
    std::vector<std::wstring> result(arguments, arguments + count);
    // The pointers and the strings are one block, so a single LocalFree releases both; the vector
    // has copied the strings by then.
    LocalFree(arguments);
    return result;
}

// Names the cases of a table by their position.
struct CaseIndex {
    // GoogleTest takes only letters, digits and underscores in a case name, and the arguments here
    // hold quotes, spaces and backslashes. The index is also unique within its table.
    template <typename T>
    std::string operator()(const testing::TestParamInfo<T>& param_info) const {
        return std::to_string(param_info.index);
    }
};

std::wstring probe_in_build_directory() {
    return test_executable_directory() + L"\\command_line_probe.exe";
}

// Copies of the probe in a folder without and one with a space in its path, so
// that argument 0 is seen both verbatim and quoted.
class ProbeCopies : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        scratch = make_scratch_directory(L"cmdline");
        // Two suites derive from this fixture and each runs this set-up on the same static
        // members. Without the clearing, copies[0] in the second suite would name a file in the
        // first one's removed folder.
        copies.clear();
        for (const wchar_t* folder : {L"plain", L"My Tools"}) {
            std::wstring directory = scratch + L"\\" + folder;
            CreateDirectoryW(directory.c_str(), nullptr);
            std::wstring copy = directory + L"\\probe.exe";
            ASSERT_TRUE(CopyFileW(probe_in_build_directory().c_str(), copy.c_str(), FALSE));
            copies.push_back(copy);
        }
        // The scratch path itself must be free of spaces too: LimitTest counts argument 0 as
        // exactly the path's length, and quotes would add two units.
        ASSERT_EQ(copies[0].find(L' '), std::wstring::npos);
    }
    static void TearDownTestSuite() { remove_tree(scratch); }

    static std::wstring scratch;
    // In the order of the folders above: [0] has no space in its path, [1] has one.
    static std::vector<std::wstring> copies;
};

std::wstring ProbeCopies::scratch;
std::vector<std::wstring> ProbeCopies::copies;

struct WrittenFormCase {
    const wchar_t* argument;
    const wchar_t* written;
};

class WrittenFormTest : public testing::TestWithParam<WrittenFormCase> {};

TEST_P(WrittenFormTest, AppendsTheExactForm) {
    // The left side is a std::wstring, so this compares the text and not two pointers.
    EXPECT_EQ(written_form(GetParam().argument), GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(
    SingleArguments, WrittenFormTest,
    testing::Values(WrittenFormCase{L"report.txt", L"report.txt"},
                    WrittenFormCase{L"C:\\data\\in.csv", L"C:\\data\\in.csv"},
                    WrittenFormCase{L"two words", L"\"two words\""},
                    WrittenFormCase{L"say \"hi\"", L"\"say \\\"hi\\\"\""},
                    WrittenFormCase{L"C:\\My Files\\", L"\"C:\\My Files\\\\\""},
                    WrittenFormCase{L"a\\\\\"b", L"\"a\\\\\\\\\\\"b\""},
                    WrittenFormCase{L"a\\b c", L"\"a\\b c\""}, WrittenFormCase{L"", L"\"\""},
                    // Each code unit of the trigger set on its own.
                    WrittenFormCase{L"\t", L"\"\t\""}, WrittenFormCase{L"\"", L"\"\\\"\""},
                    WrittenFormCase{L"line\nfeed", L"\"line\nfeed\""},
                    WrittenFormCase{L"vertical\vtab", L"\"vertical\vtab\""},
                    // Characters that other shells treat specially stay verbatim.
                    WrittenFormCase{L"a&b", L"a&b"}, WrittenFormCase{L"%PATH%", L"%PATH%"},
                    WrittenFormCase{L"C:\\dir\\", L"C:\\dir\\"},
                    WrittenFormCase{L"\\\\server\\share\\\\", L"\\\\server\\share\\\\"},
                    WrittenFormCase{L"\\\"", L"\"\\\\\\\"\""},
                    WrittenFormCase{L"x\\\\ y\\\\\\", L"\"x\\\\ y\\\\\\\\\\\\\""},
                    WrittenFormCase{L"caf\u00e9\u65e5\u672c", L"caf\u00e9\u65e5\u672c"},
                    WrittenFormCase{L"caf\u00e9 \u65e5", L"\"caf\u00e9 \u65e5\""}),
    CaseIndex());

// No separator is added by the append: the space in the result belongs to the argument and is what
// puts it in quotes. Callers write the space between arguments themselves.
TEST(AppendChildArgumentTest, AppendsAfterTheTextAlreadyThere) {
    copy_text(child_command_line, child_command_line_capacity, L"first");
    append_child_argument(L" second");
    EXPECT_STREQ(child_command_line, L"first\" second\"");
}

// Argument vectors written back one by one with a separating space, as the
// child's line is, and split again: by CommandLineToArgvW here, and by the
// runtime start-up of a real process.
class RoundTripTest : public testing::TestWithParam<std::vector<std::wstring>> {};

TEST_P(RoundTripTest, SplitGivesTheVectorBack) {
    std::vector<std::wstring> expected = GetParam();
    // Both splitters read argument 0 by simpler rules, in which a backslash escapes nothing. A
    // plain path takes that place, so that the vector under test begins at argument 1.
    expected.insert(expected.begin(), L"C:\\Program Files\\Demo\\demo.exe");
    child_command_line[0] = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        if (i > 0)
            append_code_unit(child_command_line, child_command_line_capacity, L' ');
        append_child_argument(expected[i].c_str());
    }
    std::wstring line = child_command_line;
    EXPECT_EQ(split_line(line), expected) << narrow(line);

    ProcessOptions options;
    // Makes the probe print its arguments with a NUL after each, so empty ones and ones with line
    // feeds can still be told apart.
    options.environment = {L"ONEFILE_PROBE_PRINT=argv"};
    ProcessResult result = run_process(probe_in_build_directory(), line, options);
    ASSERT_EQ(result.exit_code, 0u);
    EXPECT_EQ(split_nul(result.out), expected) << narrow(line);
}

// The vectors of empty arguments check the count as well: each must appear as a pair of quotation
// marks, or the splitters would return fewer arguments.
INSTANTIATE_TEST_SUITE_P(
    NastyVectors, RoundTripTest,
    testing::Values(
        std::vector<std::wstring>{L"a\"b", L"\"", L"\"\"", L"\\\"", L"\\\\\"x", L"\"quoted\""},
        std::vector<std::wstring>{L"trail\\", L"trail two\\\\", L"x y\\", L"\\\\\\", L"\\ \\"},
        std::vector<std::wstring>{L"", L"a", L"", L"", L"b c", L""}, std::vector<std::wstring>{L""},
        std::vector<std::wstring>{L"", L""},
        std::vector<std::wstring>{L"\"", L"", L"\\", L"", L"x \\"},
        std::vector<std::wstring>{L"\t", L"tab\there", L"\n", L"\v", L" ", L"  lead"},
        std::vector<std::wstring>{L"caf\u00e9", L"\u65e5\u672c \u8a9e", L"\U0001F600 \U0001F600"},
        std::vector<std::wstring>{L"a\\\\b c", L"\\\\server\\share\\dir name\\", L"C:\\x\\"},
        std::vector<std::wstring>{L"&|<>^", L"%PATH%", L"*?", L"'single quoted'", L"-x=\"1 2\""}),
    CaseIndex());

struct WholeLineCase {
    const wchar_t* command_line;
    // What follows argument 0 in the child's line.
    const wchar_t* rest;
};

// The fixture already derives from testing::Test, so the parameter comes through
// WithParamInterface; TestWithParam would bring in a second Test base.
class WholeLineTest : public ProbeCopies, public testing::WithParamInterface<WholeLineCase> {};

TEST_P(WholeLineTest, ArgumentZeroIsTheModuleAndTheRestIsRewritten) {
    for (const std::wstring& probe : copies) {
        std::wstring module =
            probe.find(L' ') == std::wstring::npos ? probe : L"\"" + probe + L"\"";
        // The program to run is given apart from the line, so the line may start with "demo" while
        // the probe's path is what must come out as argument 0.
        ProcessResult result = run_process(probe, GetParam().command_line);
        ASSERT_EQ(result.exit_code, 0u);
        EXPECT_EQ(widen(result.out), module + GetParam().rest);
    }
}

// The last line shows a rewriting that changes the text but not the argument: a\\\"b is read as
// a\"b, one backslash and a quotation mark, and is written back in quotes as "a\\\"b".
INSTANTIATE_TEST_SUITE_P(
    Lines, WholeLineTest,
    testing::Values(
        WholeLineCase{L"demo \"two words\" x", L" \"two words\" x"},
        WholeLineCase{L"demo a \"\" b", L" a \"\" b"}, WholeLineCase{L"demo", L""},
        WholeLineCase{L"demo \"\"", L" \"\""},
        WholeLineCase{L"demo \"\" \"\" -o \"\" victim \"\"", L" \"\" \"\" -o \"\" victim \"\""},
        WholeLineCase{L"\"C:\\Program Files\\Demo\\demo.exe\" report.txt", L" report.txt"},
        WholeLineCase{L"demo \"say \\\"hi\\\"\" \"C:\\My Files\\\\\" a\\b %PATH%",
                      L" \"say \\\"hi\\\"\" \"C:\\My Files\\\\\" a\\b %PATH%"},
        WholeLineCase{L"demo a\\\\\\\"b \"\t\"", L" \"a\\\\\\\"b\" \"\t\""}),
    CaseIndex());

struct LimitCase {
    // Used as the case's name in GoogleTest, so letters and digits only, and unique in the table.
    const char* name;
    // The argument after argument 0, given and expected in its written form:
    // `head`, x repeated to make the child's line `extra` code units longer
    // than 32767, then `tail`; `after` follows it (further arguments, in the
    // same written form).
    const wchar_t* head;
    const wchar_t* tail;
    int extra;
    // Zero also means that the whole line is expected as output; with any other value the output
    // must be empty.
    DWORD exit_code;
    const wchar_t* after = L"";
};

class LimitTest : public ProbeCopies, public testing::WithParamInterface<LimitCase> {};

// A line of exactly 32767 code units is passed on whole; one more unit stops
// the build abnormally, without any output.
TEST_P(LimitTest, LineOfAtMost32767CodeUnits) {
    const LimitCase& c = GetParam();
    const std::wstring& probe = copies[0];
    std::wstring head = c.head, tail = c.tail, after = c.after;
    // The 1 is the space after argument 0. With a path of 40 units, QuotedFits has 40 + 1 + 4 + 1
    // = 46 fixed units and gets 32721 x's, 32767 in all. The fixed part must stay below the limit,
    // or the unsigned subtraction wraps.
    size_t fixed = probe.size() + 1 + head.size() + tail.size() + after.size();
    std::wstring argument = head + std::wstring(32767 - fixed + c.extra, L'x') + tail + after;
    // "demo" stands in for the longer probe path, so the line given here is shorter than the one
    // the probe builds, even in the cases one unit over.
    ProcessResult result = run_process(probe, L"demo " + argument);
    EXPECT_EQ(result.exit_code, c.exit_code);
    std::wstring expected = c.exit_code == 0 ? probe + L" " + argument : L"";
    std::wstring line = widen(result.out);
    EXPECT_EQ(line.size(), expected.size());
    // Compared as a bool, since EXPECT_EQ would print both long lines on a failure; the sizes
    // above tell more.
    EXPECT_TRUE(line == expected);
}

INSTANTIATE_TEST_SUITE_P(Bounds, LimitTest,
                         testing::Values(LimitCase{"VerbatimFits", L"", L"", 0, 0},
                                         LimitCase{"VerbatimOneMore", L"", L"", 1, 3},
                                         LimitCase{"QuotedFits", L"\"a b", L"\"", 0, 0},
                                         LimitCase{"QuotedOneMore", L"\"a b", L"\"", 1, 3},
                                         // A trailing backslash, doubled, still fits.
                                         LimitCase{"DoubledBackslashFits", L"\"a b", L"\\\\\"", 0,
                                                   0},
                                         // An empty argument costs its two quotation marks.
                                         LimitCase{"EmptyLastFits", L"", L"", 0, 0, L" \"\""},
                                         LimitCase{"EmptyLastOneMore", L"", L"", 1, 3, L" \"\""}),
                         [](const testing::TestParamInfo<LimitCase>& param_info) {
                             return std::string(param_info.param.name);
                         });

TEST(OwnModuleFileNameTest, FilledOnceThenReused) {
    // An empty name counts as not yet filled.
    own_module_file_name[0] = 0;
    fill_own_module_file_name();
    wchar_t expected[own_module_file_name_capacity];
    GetModuleFileNameW(nullptr, expected, own_module_file_name_capacity);
    EXPECT_STREQ(own_module_file_name, expected);

    // A path that is not this program's shows whether the second call writes again.
    copy_text(own_module_file_name, own_module_file_name_capacity, L"C:\\kept.exe");
    fill_own_module_file_name();
    EXPECT_STREQ(own_module_file_name, L"C:\\kept.exe");
    // The name is global to the process, so the made-up path must not remain for later users.
    own_module_file_name[0] = 0;
}

} // namespace
