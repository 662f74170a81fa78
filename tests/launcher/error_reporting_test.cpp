#include "base/error_reporting.h"

#include "base/bounded_text.h"
#include "base/run_state.h"
#include "tests/support/scenario.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

ONEFILE_SCENARIO(header_error) {
    fatal_header_error();
}
ONEFILE_SCENARIO(decode_error) {
    fatal_decode_error();
}
ONEFILE_SCENARIO(memory_error) {
    fatal_memory_error();
}
ONEFILE_SCENARIO(register_error) {
    fatal_error("Error, failed to register signal handler.");
}
ONEFILE_SCENARIO(entry_point_error) {
    fatal_error("Error, DLL entry point not found.");
}
ONEFILE_SCENARIO(load_error) {
    fatal_system_error("Error, load DLL.", 126);
}
ONEFILE_SCENARIO(launch_error) {
    fatal_launch_error(ERROR_FILE_NOT_FOUND);
}
ONEFILE_SCENARIO(unpack_error) {
    SetLastError(ERROR_DISK_FULL);
    fatal_unpack_error();
}
ONEFILE_SCENARIO(open_error) {
    copy_text(entry_path, entry_path_capacity, L"C:\\t\\caf\u00e9\\\u65e5\u672c.dat");
    fatal_open_error(entry_path);
}
ONEFILE_SCENARIO(expand_error) {
    fatal_expand_error(L"{TEMP}\\onefile_\u00e9_{PID}");
}
ONEFILE_SCENARIO(negative_code) {
    fatal_system_error("Error, load DLL.", 0x80070005u);
}
// A code without system text still gives a line of the same form.
ONEFILE_SCENARIO(unknown_code) {
    fatal_system_error("Error, load DLL.", 0x2000FFFFu);
}
ONEFILE_SCENARIO(print_returns) {
    print_system_error("first", ERROR_ACCESS_DENIED);
    return 5;
}
ONEFILE_SCENARIO(abnormal) {
    abnormal_stop();
}
ONEFILE_SCENARIO(oversized_copy) {
    wchar_t small[4];
    copy_text(small, 4, L"abc");
    copy_text(small, 4, L"abcd");
    return 0;
}
struct MessageCase {
    const char* scenario;
    DWORD exit_code;
    std::string out;
    std::string err;
};

// Keeps the listed test names short.
void PrintTo(const MessageCase& c, std::ostream* os) {
    *os << c.scenario;
}

class MessageTest : public testing::TestWithParam<MessageCase> {};

// Streams are in the ordinary text mode here, so a line feed reaches the pipe
// as CR LF.
TEST_P(MessageTest, ExactTextStreamAndExitCode) {
    const MessageCase& c = GetParam();
    ProcessResult result = run_scenario(c.scenario);
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
}

// The system's part of a line is asked from system_text here instead of being spelled out, so the
// table holds whatever wording the system uses.
INSTANTIATE_TEST_SUITE_P(
    Fatal, MessageTest,
    testing::Values(
        MessageCase{"header_error", 2, "Error, couldn't find attached data header.\r\n", ""},
        MessageCase{"decode_error", 2, "Error, couldn't decode attached data.\r\n", ""},
        MessageCase{"memory_error", 2, "Error, couldn't allocate memory.\r\n", ""},
        MessageCase{"register_error", 2, "Error, failed to register signal handler.\r\n", ""},
        MessageCase{"entry_point_error", 2, "Error, DLL entry point not found.\r\n", ""},
        MessageCase{"load_error", 2, "",
                    "Error, load DLL. ([Error 126] " + system_text(126) + ")\r\n"},
        MessageCase{"launch_error", 2, "",
                    "Error, couldn't launch child ([Error 2] " + system_text(2) + ")\r\n"},
        MessageCase{"unpack_error", 2, "",
                    "Error, couldn't unpack file to target path. ([Error 112] " + system_text(112) +
                        ")\r\n"},
        MessageCase{"open_error", 2, "",
                    "Error, failed to open 'C:\\t\\caf\xc3\xa9\\\xe6\x97\xa5\xe6\x9c\xac.dat' for "
                    "writing.\r\n"},
        MessageCase{"expand_error", 3, "",
                    "Error, couldn't runtime expand spec '{TEMP}\\onefile_\xc3\xa9_{PID}'.\r\n"},
        MessageCase{"negative_code", 2, "",
                    "Error, load DLL. ([Error -2147024891] " + system_text(0x80070005u) + ")\r\n"},
        MessageCase{"print_returns", 5, "", "first ([Error 5] " + system_text(5) + ")\r\n"},
        MessageCase{"abnormal", 3, "", ""}, MessageCase{"oversized_copy", 3, "", ""}),
    [](const testing::TestParamInfo<MessageCase>& param_info) {
        return std::string(param_info.param.scenario);
    });

TEST(ErrorReportingTest, SystemTextsAreKnownHere) {
    // Guards the table above: a system without English texts would make the
    // expected lines meaningless.
    EXPECT_FALSE(system_text(126).empty());
    EXPECT_FALSE(system_text(112).empty());
}

TEST(ErrorReportingTest, CodeWithoutSystemTextKeepsTheLineForm) {
    ProcessResult result = run_scenario("unknown_code");
    EXPECT_EQ(result.exit_code, 2u);
    // rfind with position 0 can match only at the start, so this is a test for the prefix. The
    // text between prefix and end is left open.
    EXPECT_EQ(result.err.rfind("Error, load DLL. ([Error 536936447] ", 0), 0u) << result.err;
    EXPECT_EQ(result.err.substr(result.err.size() - 3), ")\r\n");
}

} // namespace
