// The trace that MORVEL_ONEFILE_TRACE switches on: one line a step of every
// process of a run, in order, on standard error or appended to a file; the
// run's own output and exit code as without it; no value of the
// application's arguments or environment; a failure traced before its
// message; off (unset or any other value) nothing written anywhere.
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::wstring fixture(const wchar_t* name) {
    return test_executable_directory() + L"\\" + name;
}

struct TraceLine {
    std::string process;
    std::string role;
    std::string step;
    std::string text;
};

// The trace's lines, each "onefile[<pid>] <ms> ms <role>: <step>: <text>";
// a line of another shape fails the test.
std::vector<TraceLine> parse_trace(const std::string& trace) {
    std::vector<TraceLine> lines;
    std::istringstream input(trace);
    for (std::string line; std::getline(input, line);) {
        EXPECT_TRUE(!line.empty() && line.back() == '\r') << "no CR LF: " << line;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t close = line.find("] ");
        size_t ms = line.find(" ms ", close);
        size_t role_end = line.find(": ", ms);
        size_t step_end = line.find(": ", role_end + 2);
        bool shaped = line.rfind("onefile[", 0) == 0 && close != std::string::npos &&
                      ms != std::string::npos && role_end != std::string::npos &&
                      step_end != std::string::npos;
        EXPECT_TRUE(shaped) << "not a trace line: " << line;
        if (!shaped)
            continue;
        lines.push_back({line.substr(8, close - 8), line.substr(ms + 4, role_end - ms - 4),
                         line.substr(role_end + 2, step_end - role_end - 2),
                         line.substr(step_end + 2)});
    }
    return lines;
}

// "<role> <step>" of each line, the processes' lines kept in their order.
std::vector<std::string> steps_of(const std::vector<TraceLine>& lines) {
    std::vector<std::string> steps;
    for (const TraceLine& line : lines)
        steps.push_back(line.role + " " + line.step);
    return steps;
}

class TraceTest : public testing::Test {
  protected:
    void TearDown() override { remove_tree(temp_); }
    ProcessResult run(const wchar_t* exe, const std::wstring& arguments, const std::wstring& trace,
                      std::vector<std::wstring> environment = {}) {
        ProcessOptions options;
        options.environment = {L"TMP=" + temp_, L"TEMP=" + temp_, L"MORVEL_ONEFILE_TRACE=" + trace};
        options.environment.insert(options.environment.end(), environment.begin(),
                                   environment.end());
        return run_process(fixture(exe), L"\"" + fixture(exe) + L"\" " + arguments, options);
    }
    std::wstring temp_ = make_scratch_directory(L"e2e_trace");
};

struct TracedRun {
    const char* name;
    const wchar_t* exe;
    DWORD exit_code;
    std::vector<std::string> steps;
};

void PrintTo(const TracedRun& c, std::ostream* os) {
    *os << c.name;
}

class TracedRunTest : public TraceTest, public testing::WithParamInterface<TracedRun> {};

// Every step in its order, the run's result as without the trace, and the
// values of an argument and of a variable nowhere in it.
TEST_P(TracedRunTest, HasTheLinesOfItsStepsInOrder) {
    const TracedRun& c = GetParam();
    std::wstring arguments = L"exit " + std::to_wstring(c.exit_code) + L" s3cretArgument";
    ProcessResult plain = run(c.exe, arguments, L"");
    if (std::string(c.name).find("cache") != std::string::npos)
        remove_tree(temp_ + L"\\cache");
    ProcessResult traced = run(c.exe, arguments, L"1", {L"PROBE_SECRET=s3cretValue"});
    EXPECT_EQ(plain.exit_code, c.exit_code);
    EXPECT_EQ(plain.err, "");
    EXPECT_EQ(traced.exit_code, plain.exit_code);
    EXPECT_EQ(traced.out, plain.out);
    EXPECT_EQ(steps_of(parse_trace(traced.err)), c.steps) << traced.err;
    EXPECT_EQ(traced.err.find("s3cret"), std::string::npos) << traced.err;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, TracedRunTest,
    testing::Values(TracedRun{"module_per_run",
                              L"probe.exe",
                              3,
                              {"launcher start", "parent role", "parent target",
                               "parent free space", "parent extraction", "parent extraction",
                               "parent child", "launcher start", "child role", "child target",
                               "child module", "parent exit", "parent cleanup"}},
                    TracedRun{"program_per_run",
                              L"program.exe",
                              5,
                              {"launcher start", "parent role", "parent target",
                               "parent free space", "parent extraction", "parent extraction",
                               "parent program", "parent exit", "parent cleanup"}},
                    TracedRun{"cache_cold_start",
                              L"cache_probe.exe",
                              4,
                              {"launcher start", "launcher cache", "launcher cache",
                               "launcher free space", "launcher extraction", "launcher extraction",
                               "launcher cache", "launcher module"}}),
    [](const testing::TestParamInfo<TracedRun>& param_info) { return param_info.param.name; });

TEST_F(TraceTest, CacheModeTellsTheWarmStartAndTheRepair) {
    ASSERT_EQ(run(L"cache_probe.exe", L"exit 0", L"").exit_code, 0u);
    ProcessResult warm = run(L"cache_probe.exe", L"exit 0", L"1");
    EXPECT_EQ(warm.exit_code, 0u);
    std::vector<TraceLine> lines = parse_trace(warm.err);
    EXPECT_EQ(steps_of(lines), (std::vector<std::string>{"launcher start", "launcher cache",
                                                         "launcher cache", "launcher module"}))
        << warm.err;
    ASSERT_GE(lines.size(), 3u);
    EXPECT_NE(lines[1].text.find(": usable"), std::string::npos) << lines[1].text;
    EXPECT_EQ(lines[2].text, "warm start");

    // A file of the cache taken away: the directory is damaged and repaired.
    std::vector<std::wstring> builds = list_directory(temp_ + L"\\cache\\Probe");
    ASSERT_EQ(builds.size(), 1u);
    ASSERT_TRUE(DeleteFileW((temp_ + L"\\cache\\Probe\\" + builds[0] + L"\\readme.txt").c_str()));
    ProcessResult repair = run(L"cache_probe.exe", L"exit 0", L"1");
    EXPECT_EQ(repair.exit_code, 0u);
    lines = parse_trace(repair.err);
    ASSERT_GE(lines.size(), 3u) << repair.err;
    EXPECT_NE(lines[1].text.find(": damaged"), std::string::npos) << lines[1].text;
    EXPECT_NE(lines[2].text.find("repairing"), std::string::npos) << lines[2].text;
}

// The step that failed, traced before the message: a file of the payload
// stands where a later entry needs a directory.
TEST_F(TraceTest, AFailureIsTracedBeforeItsMessage) {
    ProcessResult result = run(L"file_in_the_way.exe", L"dump", L"1");
    EXPECT_EQ(result.exit_code, 2u);
    size_t failure = result.err.find(": failure: in the step 'extraction': Error, failed to open");
    size_t message = result.err.find("\nError, failed to open");
    EXPECT_NE(failure, std::string::npos) << result.err;
    EXPECT_NE(message, std::string::npos) << result.err;
    EXPECT_LT(failure, message) << result.err;
}

// Started as from the desktop (no standard handles), a GUI launcher traces
// into the file that the variable names.
TEST_F(TraceTest, ALauncherWithoutHandlesTracesIntoTheFile) {
    std::wstring trace = temp_ + L"\\trace.txt";
    std::wstring exe = fixture(L"gui_program.exe");
    std::wstring line = L"\"" + exe + L"\" exit 0";
    // This process's environment with the run's own variables.
    std::map<std::wstring, std::wstring> variables;
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* at = block; *at != L'\0'; at += wcslen(at) + 1) {
        std::wstring item = at;
        size_t equals = item.find(L'=', 1);
        if (equals != std::wstring::npos)
            variables[item.substr(0, equals)] = item.substr(equals + 1);
    }
    FreeEnvironmentStringsW(block);
    variables[L"TMP"] = variables[L"TEMP"] = temp_;
    variables[L"MORVEL_ONEFILE_TRACE"] = trace;
    std::wstring environment;
    for (const auto& [name, value] : variables) {
        environment += name + L"=" + value;
        environment.push_back(L'\0');
    }
    environment.push_back(L'\0');
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    ASSERT_TRUE(CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE,
                               CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr, &startup,
                               &process));
    CloseHandle(process.hThread);
    ASSERT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
    DWORD exit_code = 1;
    GetExitCodeProcess(process.hProcess, &exit_code);
    CloseHandle(process.hProcess);
    EXPECT_EQ(exit_code, 0u);
    std::string text;
    ASSERT_TRUE(read_file(trace, text));
    std::vector<std::string> steps = steps_of(parse_trace(text));
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.front(), "launcher start");
    EXPECT_EQ(steps.back(), "parent cleanup");
}

// Two launchers at once into one file: whole lines, all of both.
TEST_F(TraceTest, TwoLaunchersIntoOneFileGiveWholeLines) {
    // Each in a temporary folder of its own: neither sees the other's
    // directory beside its own (a sweep would trace it).
    std::wstring trace = temp_ + L"\\trace.txt";
    std::wstring temps[2] = {temp_ + L"\\a", temp_ + L"\\b"};
    for (const std::wstring& temp : temps)
        ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
    ProcessResult results[2];
    auto start = [&](int i) {
        ProcessOptions options;
        options.environment = {L"TMP=" + temps[i], L"TEMP=" + temps[i],
                               L"MORVEL_ONEFILE_TRACE=" + trace};
        results[i] = run_process(fixture(L"probe.exe"),
                                 L"\"" + fixture(L"probe.exe") + L"\" exit 0", options);
    };
    std::thread other(start, 1);
    start(0);
    other.join();
    EXPECT_EQ(results[0].exit_code, 0u);
    EXPECT_EQ(results[1].exit_code, 0u);
    std::string text;
    ASSERT_TRUE(read_file(trace, text));
    std::vector<TraceLine> lines = parse_trace(text);
    std::map<std::string, int> per_process;
    for (const TraceLine& line : lines)
        ++per_process[line.process];
    // Two parents and two children.
    EXPECT_EQ(per_process.size(), 4u) << text;
    EXPECT_EQ(lines.size(), 26u) << text;
}

// Off: any other value, or a file that cannot be opened, traces nothing and
// creates nothing.
TEST_F(TraceTest, AnyOtherValueTracesNothing) {
    const std::wstring values[] = {
        L"0", L"yes", L"trace.txt", L"\\relative\\trace.txt", temp_ + L"\\missing\\trace.txt",
        temp_};
    for (const std::wstring& value : values) {
        ProcessResult result = run(L"probe.exe", L"exit 7", value);
        EXPECT_EQ(result.exit_code, 7u) << narrow(value);
        EXPECT_EQ(result.err, "") << narrow(value);
        EXPECT_EQ(list_directory(temp_), std::vector<std::wstring>{}) << narrow(value);
    }
}

} // namespace
