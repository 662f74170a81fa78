// The fuzz corpus replayed on the real platform. A payload input (a payload
// array, or an entry stream made into one) is read by the launcher's reader
// in a scenario process, whose exit code and output show how the reader
// ended; the seed's name says how it must end (see tests/fuzz/make_seeds.py),
// and an input the fuzzer found must end in one of those ways. A command line
// input is written by the launcher's builder and split by CommandLineToArgvW,
// which must give every argument back, empty ones included, as the
// reference splitting of the fuzzer does.
#include "child/argument_quoting.h"
#include "child/command_line.h"
#include "tests/fuzz/command_line_input.h"
#include "tests/fuzz/entry_stream_payload.h"
#include "tests/fuzz/payload_walk.h"
#include "tests/support/scenario.h"

#include <gtest/gtest.h>

#include <shellapi.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

const std::string decode_error = "Error, couldn't decode attached data.\r\n";
const std::string header_error = "Error, couldn't find attached data header.\r\n";
constexpr DWORD abnormal_stop_status = 3;

std::wstring corpus_directory(const char* target) {
    return test_executable_directory() + L"\\corpus\\" + widen(target);
}

// The file names in a corpus directory, sorted.
std::vector<std::string> corpus_files(const char* target) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((corpus_directory(target) + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            names.push_back(narrow(found.cFileName));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

// The bytes of a corpus file; empty when it cannot be read (no corpus input
// is empty).
std::string corpus_input(const std::string& target, const std::string& name) {
    std::string bytes;
    read_file(corpus_directory(target.c_str()) + L"\\" + widen(name), bytes);
    return bytes;
}

std::wstring variable(const wchar_t* name) {
    wchar_t value[4096];
    DWORD length = GetEnvironmentVariableW(name, value, 4096);
    return length == 0 || length >= 4096 ? std::wstring() : std::wstring(value, length);
}

// Letters and digits of a file name, anything else as "_".
std::string case_name(const std::string& file) {
    std::string name = file;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

struct CorpusInput {
    const char* target;
    std::string file;
};

void PrintTo(const CorpusInput& input, std::ostream* os) {
    *os << input.target << "/" << input.file;
}

std::vector<CorpusInput> corpus_inputs(std::initializer_list<const char*> targets) {
    std::vector<CorpusInput> inputs;
    for (const char* target : targets)
        for (const std::string& file : corpus_files(target))
            inputs.push_back({target, file});
    return inputs;
}

std::string input_case_name(const testing::TestParamInfo<CorpusInput>& info) {
    return case_name(std::string(info.param.target) + "_" + info.param.file);
}

// Reads the payload input REPLAY_TARGET/REPLAY_FILE with the launcher's
// reader. Prints "end <entries> <bytes>" at the end marker, "budget <bytes>"
// when the walk's budget is reached; every other end is the reader's own.
ONEFILE_SCENARIO(read_payload_input) {
    std::string target = narrow(variable(L"REPLAY_TARGET"));
    std::string bytes = corpus_input(target, narrow(variable(L"REPLAY_FILE")));
    if (bytes.empty())
        return 40;
    if (target == "entry_stream")
        bytes =
            payload_from_entry_stream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    PayloadWalk walk = walk_payload_entries(reinterpret_cast<const unsigned char*>(bytes.data()),
                                            bytes.size(), payload_walk_budget, nullptr);
    if (walk.reached_end_marker)
        std::printf("end %zu %llu\n", walk.entries,
                    static_cast<unsigned long long>(walk.stream_bytes));
    else
        std::printf("budget %llu\n", static_cast<unsigned long long>(walk.stream_bytes));
    return 0;
}

class PayloadReplay : public testing::TestWithParam<CorpusInput> {};

TEST_P(PayloadReplay, ReaderEndsAsTheSeedNameSays) {
    const CorpusInput& input = GetParam();
    ProcessOptions options;
    options.environment = {L"REPLAY_TARGET=" + widen(input.target),
                           L"REPLAY_FILE=" + widen(input.file)};
    ProcessResult result = run_scenario("read_payload_input", options);
    EXPECT_EQ(result.err, "");

    bool at_end = result.exit_code == 0 && result.out.rfind("end ", 0) == 0;
    bool at_budget = result.exit_code == 0 && result.out.rfind("budget ", 0) == 0;
    bool decode = result.exit_code == 2 && result.out == decode_error;
    bool header = result.exit_code == 2 && result.out == header_error;
    bool stop = result.exit_code == abnormal_stop_status && result.out.empty();
    const std::string& file = input.file;
    std::string outcome = "exit " + std::to_string(result.exit_code) + ", " + result.out;
    if (file.rfind("end-", 0) == 0)
        EXPECT_TRUE(at_end) << outcome;
    else if (file.rfind("decode-", 0) == 0)
        EXPECT_TRUE(decode) << outcome;
    else if (file.rfind("header-", 0) == 0)
        EXPECT_TRUE(header) << outcome;
    else if (file.rfind("stop-", 0) == 0)
        EXPECT_TRUE(stop) << outcome;
    else
        EXPECT_TRUE(at_end || at_budget || decode || header || stop) << outcome;
}

INSTANTIATE_TEST_SUITE_P(Corpus, PayloadReplay,
                         testing::ValuesIn(corpus_inputs({"payload", "entry_stream"})),
                         input_case_name);

std::vector<std::wstring> command_line_arguments(const std::string& file) {
    std::string bytes = corpus_input("command_line", file);
    EXPECT_FALSE(bytes.empty()) << file;
    return arguments_from_input(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Writes the arguments into child_command_line as the launcher does: each
// through append_child_argument, a space before every one after the first.
void build_child_line(const std::vector<std::wstring>& arguments) {
    child_command_line[0] = 0;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) {
            CommandLineText line = {child_command_line, child_command_line_capacity,
                                    wcslen(child_command_line)};
            append_command_line_unit(&line, L' ');
        }
        append_child_argument(arguments[i].c_str());
    }
}

// The length of the text that the arguments make, in a buffer large enough
// for any input of the fuzzer's largest size (8192 bytes).
size_t written_length(const std::vector<std::wstring>& arguments) {
    static wchar_t roomy[1 << 19];
    CommandLineText line = {roomy, sizeof roomy / sizeof roomy[0], 0};
    roomy[0] = 0;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0)
            append_command_line_unit(&line, L' ');
        append_argument_form(&line, arguments[i].c_str());
    }
    return line.length;
}

// Builds the line of the command line input REPLAY_FILE; returns 0 when it
// was built, which it must not be for a text beyond 32767 code units.
ONEFILE_SCENARIO(build_command_line_input) {
    build_child_line(command_line_arguments(narrow(variable(L"REPLAY_FILE"))));
    return 0;
}

std::vector<std::wstring> split_by_system(const wchar_t* line) {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(line, &count);
    std::vector<std::wstring> result(arguments, arguments + count);
    LocalFree(arguments);
    return result;
}

class CommandLineReplay : public testing::TestWithParam<CorpusInput> {};

TEST_P(CommandLineReplay, SystemSplitsTheLineIntoTheArguments) {
    std::vector<std::wstring> arguments = command_line_arguments(GetParam().file);
    if (written_length(arguments) > child_command_line_capacity - 1) {
        ProcessOptions options;
        options.environment = {L"REPLAY_FILE=" + widen(GetParam().file)};
        ProcessResult result = run_scenario("build_command_line_input", options);
        EXPECT_EQ(result.exit_code, abnormal_stop_status);
        EXPECT_EQ(result.out + result.err, "");
        return;
    }
    build_child_line(arguments);
    EXPECT_EQ(split_by_system(child_command_line), arguments);
    // The fuzzer's reference splitting agrees with the system's.
    SplitCommandLine reference = split_command_line(child_command_line);
    EXPECT_FALSE(reference.ambiguous);
    EXPECT_EQ(reference.arguments, arguments);
}

INSTANTIATE_TEST_SUITE_P(Corpus, CommandLineReplay,
                         testing::ValuesIn(corpus_inputs({"command_line"})), input_case_name);

} // namespace
