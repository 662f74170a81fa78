// setup_console_streams in the situations a launcher meets, shown through
// console_probe (see console_probe.cpp). A scenario process stands between
// the test and the probe: with a console of its own (started with
// CREATE_NO_WINDOW, which gives it a new console without a window) or with
// none (DETACHED_PROCESS). It starts the probe with the standard handles
// that the situation asks for and detached, so that the probe has to attach
// to the scenario's console itself (Wine quirk: without DETACHED_PROCESS,
// Wine gives a GUI-subsystem child its parent's console, which Windows never
// does). Afterwards it notes the console's modes and screen.
#include "tests/console/console_harness.h"
#include "tests/console/console_probe.h"
#include "tests/support/process.h"
#include "tests/support/scenario.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cwchar>
#include <map>
#include <sstream>

namespace {

// Runs the probe as PROBE_START says:
//   "none":     no standard handles at all;
//   "pipes":    this process's own standard handles (the test's pipes);
//   "file_out": standard output on the file PROBE_FILE, error and input null.
// With PROBE_OUTPUT_MODE and PROBE_INPUT_MODE (hexadecimal) the console's
// output and input modes are set first.
// When this process has a console, PROBE_SCREEN receives
// "modes out=<hex> in=<hex>\n" and the screen's text afterwards.
ONEFILE_SCENARIO(run_probe) {
    std::wstring start = environment_text(L"PROBE_START");
    HANDLE screen = open_console_device(L"CONOUT$");
    HANDLE input = open_console_device(L"CONIN$");
    std::wstring output_mode = environment_text(L"PROBE_OUTPUT_MODE");
    if (!output_mode.empty())
        SetConsoleMode(screen, wcstoul(output_mode.c_str(), nullptr, 16));
    std::wstring input_mode = environment_text(L"PROBE_INPUT_MODE");
    if (!input_mode.empty())
        SetConsoleMode(input, wcstoul(input_mode.c_str(), nullptr, 16));

    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    HANDLE file = nullptr;
    if (start == L"pipes") {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    } else if (start == L"file_out") {
        file = CreateFileW(environment_text(L"PROBE_FILE").c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                           &inheritable, CREATE_ALWAYS, 0, nullptr);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = file;
    }
    std::wstring probe = test_executable_directory() + L"\\console_probe.exe";
    std::wstring command_line = L"\"" + probe + L"\" \"" + environment_text(L"PROBE_REPORT") +
                                L"\" " + environment_text(L"PROBE_ARGS");
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(probe.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        DETACHED_PROCESS, nullptr, nullptr, &startup, &process))
        return 90;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exit_code = 91;
    GetExitCodeProcess(process.hProcess, &exit_code);
    if (file != nullptr)
        CloseHandle(file);

    if (screen != INVALID_HANDLE_VALUE)
        write_file(environment_text(L"PROBE_SCREEN"), "modes out=" + console_mode_text(screen) +
                                                          " in=" + console_mode_text(input) + "\n" +
                                                          read_console_screen(screen));
    return static_cast<int>(exit_code);
}

struct ProbeRun {
    DWORD exit_code = 0;
    std::map<std::string, std::string> report;
    std::string out, err; // what reached the scenario's pipes
    std::string file;     // the output file of "file_out"
    std::string screen;   // modes and text of the scenario's console
};

enum class Console { own, none };

struct ProbeSetup {
    Console console;
    const wchar_t* start;
    const wchar_t* output_mode = L"";
    const wchar_t* input_mode = L"";
    const wchar_t* probe_arguments = L"";
    std::string input = "";
};

ProbeRun run_probe(const ProbeSetup& setup) {
    std::wstring scratch = make_scratch_directory(L"console_probe");
    ProcessOptions options;
    options.creation_flags = setup.console == Console::own ? CREATE_NO_WINDOW : DETACHED_PROCESS;
    options.input = setup.input;
    options.environment = {L"PROBE_START=" + std::wstring(setup.start),
                           L"PROBE_OUTPUT_MODE=" + std::wstring(setup.output_mode),
                           L"PROBE_INPUT_MODE=" + std::wstring(setup.input_mode),
                           L"PROBE_ARGS=" + std::wstring(setup.probe_arguments),
                           L"PROBE_REPORT=" + scratch + L"\\report.txt",
                           L"PROBE_FILE=" + scratch + L"\\out.txt",
                           L"PROBE_SCREEN=" + scratch + L"\\screen.txt"};
    ProcessResult result = run_scenario("run_probe", options);

    ProbeRun run;
    run.exit_code = result.exit_code;
    run.out = result.out;
    run.err = result.err;
    std::string report;
    read_file(scratch + L"\\report.txt", report);
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        size_t equals = line.find('=');
        if (equals != std::string::npos)
            run.report[line.substr(0, equals)] = line.substr(equals + 1);
    }
    read_file(scratch + L"\\out.txt", run.file);
    read_file(scratch + L"\\screen.txt", run.screen);
    EXPECT_TRUE(remove_tree(scratch));
    return run;
}

// Checks `entries` ("key" -> value) of the report for each of `streams`
// ("out", "err", "in").
void expect_entries(const ProbeRun& run, std::initializer_list<const char*> streams,
                    const std::map<std::string, std::string>& entries) {
    for (const char* stream : streams) {
        for (const auto& [key, value] : entries) {
            std::string name = std::string(stream) + "." + key;
            auto found = run.report.find(name);
            EXPECT_EQ(found == run.report.end() ? "<missing>" : found->second, value) << name;
        }
    }
}

// A text as a stream in the ordinary text mode writes it: LF as CR LF.
std::string in_text_mode(const std::string& text) {
    std::string result;
    for (char c : text)
        result += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return result;
}

const std::string probe_line = narrow(probe_output_text);
const std::string probe_error_row =
    "Error, couldn't runtime expand spec '" + narrow(probe_template) + "'.";
const std::string probe_error_line = probe_error_row + "\n";

// Streams that the starting process connected stay exactly as they are; the
// direct texts, written after the last flush and followed by an abnormal
// stop, arrive because output and error are unbuffered.
TEST(ConsoleStreams, ConnectedStreamsWithoutConsoleStayAsTheyAre) {
    ProbeRun run = run_probe(
        {Console::none, L"pipes", L"", L"", L"--read-line", "typed caf\xc3\xa9\r\nnot read"});
    EXPECT_EQ(run.exit_code, 3u);
    expect_entries(run, {"out", "err", "in"},
                   {{"descriptor", "yes"},
                    {"mode", "text"},
                    {"handle", "pipe"},
                    {"same_as_before", "yes"},
                    {"under_stream", "yes"}});
    EXPECT_EQ(run.report["in.line"], "typed caf\xc3\xa9");
    EXPECT_EQ(run.out, in_text_mode(probe_line));
    EXPECT_EQ(run.err, in_text_mode(probe_line + probe_error_line));
}

// Redirected streams from a console: the console is attached but its modes
// are not touched and nothing is written to it.
TEST(ConsoleStreams, RedirectedStreamsLeaveTheConsoleAlone) {
    ProbeRun run = run_probe({Console::own, L"pipes", L"0", L"6"});
    EXPECT_EQ(run.exit_code, 3u);
    expect_entries(
        run, {"out", "err", "in"},
        {{"descriptor", "yes"}, {"mode", "text"}, {"handle", "pipe"}, {"same_as_before", "yes"}});
    EXPECT_EQ(run.screen, "modes out=0 in=6\n");
    EXPECT_EQ(run.out, in_text_mode(probe_line));
    EXPECT_EQ(run.err, in_text_mode(probe_line + probe_error_line));
}

// Started from the desktop shell: nothing to attach to and no handles. No
// stream is reopened, and each standard handle becomes what the runtime
// reports for a stream without a descriptor.
TEST(ConsoleStreams, NoConsoleAndNoHandles) {
    ProbeRun run = run_probe({Console::none, L"none"});
    EXPECT_EQ(run.exit_code, 3u);
    expect_entries(run, {"out", "err", "in"},
                   {{"descriptor_before", "no"},
                    {"handle_before", "null"},
                    {"descriptor", "no"},
                    {"handle", "invalid"}});
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
}

// No console, standard output on a file, error and input without handles:
// the valid output handle is enough to reconnect the other two.
TEST(ConsoleStreams, OutputToFileWithoutConsole) {
    ProbeRun run = run_probe({Console::none, L"file_out"});
    EXPECT_EQ(run.exit_code, 3u);
    expect_entries(run, {"out"},
                   {{"descriptor", "yes"},
                    {"mode", "text"},
                    {"handle", "file"},
                    {"same_as_before", "yes"},
                    {"under_stream", "yes"}});
    EXPECT_EQ(run.file, in_text_mode(probe_line));
    if (wine_quirk_no_reopen_without_descriptor()) {
        // Not reopened on "NUL", so they take the console device path, and
        // without a console "CONOUT$" and "CONIN$" cannot be opened.
        expect_entries(run, {"err", "in"}, {{"descriptor", "no"}, {"handle", "invalid"}});
    } else {
        // On "NUL" in the ordinary text mode (there was no handle to wrap),
        // and the child inherits the null device's handles.
        expect_entries(run, {"err", "in"},
                       {{"descriptor", "yes"},
                        {"mode", "text"},
                        {"handle", "character-device"},
                        {"under_stream", "yes"},
                        {"inheritable", "yes"}});
    }
}

// Started from a console without handles: the set-up attaches to that
// console and connects every stream to it, with processed output and wrap
// at end of line added to the output mode (virtual-terminal processing too:
// Wine accepts it) and processed and virtual-terminal input added to the
// input mode. The input buffer reports ENABLE_AUTO_POSITION (0x1f7 is the
// default input mode), which matters only where input is still unconnected.
TEST(ConsoleStreams, AttachesToTheStartingConsole) {
    ProbeRun run = run_probe({Console::own, L"none", L"0"});
    EXPECT_EQ(run.exit_code, 3u);
    expect_entries(run, {"out", "err", "in"}, {{"handle_before", "null"}});
    expect_entries(run, {"out", "err"},
                   {{"handle", "console-output"}, {"inheritable", "yes"}, {"console_mode", "7"}});
    expect_entries(run, {"in"}, {{"handle", "console-input"}, {"console_mode", "3f7"}});
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    if (wine_quirk_no_reopen_without_descriptor()) {
        // The streams stay without a descriptor: output and error get the
        // "CONOUT$" handles (so a child still reaches the console), input
        // stops at ENABLE_AUTO_POSITION, and the texts are lost.
        expect_entries(run, {"out", "err", "in"}, {{"descriptor", "no"}, {"under_stream", "no"}});
        EXPECT_EQ(run.screen, "modes out=7 in=3f7\n");
    } else {
        expect_entries(run, {"out", "err", "in"},
                       {{"descriptor", "yes"}, {"mode", "wide"}, {"under_stream", "yes"}});
        EXPECT_EQ(run.screen, "modes out=7 in=3f7\n" + probe_line + probe_line + probe_error_row);
    }
}

// Standard input whose stream is still unconnected after the reconnection
// goes to the console's input buffer, unless that buffer reports
// ENABLE_AUTO_POSITION (0x100): then input keeps the handle it had, which
// must still be open, although the reconnection wrapped it in a descriptor
// that could not be put on the stream. The probe attaches before the set-up,
// so that the handle it had is known.
TEST(ConsoleStreams, UnconnectedInputAndAutoPosition) {
    struct Case {
        const wchar_t* input_mode;
        bool keeps_handle;
        const char* console_mode;
    };
    for (const Case& c : {Case{L"1f7", true, "3f7"}, Case{L"7", false, "207"}}) {
        SCOPED_TRACE(narrow(c.input_mode));
        ProbeRun run = run_probe({Console::own, L"none", L"", c.input_mode, L"--attach-first"});
        EXPECT_EQ(run.exit_code, 3u);
        expect_entries(run, {"in"},
                       {{"handle_before", "console-input"},
                        {"handle", "console-input"},
                        {"console_mode", c.console_mode}});
        if (wine_quirk_no_reopen_without_descriptor()) {
            expect_entries(run, {"in"},
                           {{"descriptor", "no"},
                            {"same_as_before", c.keeps_handle ? "yes" : "no"},
                            {"inheritable", "yes"}});
        } else {
            // Reopened on "NUL" and then connected to the handle it had, so
            // the input buffer's mode does not matter.
            expect_entries(run, {"in"}, {{"descriptor", "yes"}, {"under_stream", "yes"}});
        }
    }
}

// "launcher > file" in a console: output stays on the file, error and input
// go to the console.
TEST(ConsoleStreams, OutputToFileFromConsole) {
    ProbeRun run = run_probe({Console::own, L"file_out", L"0"});
    EXPECT_EQ(run.exit_code, 3u);
    expect_entries(
        run, {"out"},
        {{"descriptor", "yes"}, {"mode", "text"}, {"handle", "file"}, {"same_as_before", "yes"}});
    EXPECT_EQ(run.file, in_text_mode(probe_line));
    expect_entries(run, {"err"}, {{"handle", "console-output"}, {"console_mode", "7"}});
    expect_entries(run, {"in"}, {{"handle", "console-input"}, {"console_mode", "3f7"}});
    if (wine_quirk_no_reopen_without_descriptor()) {
        expect_entries(run, {"err", "in"}, {{"descriptor", "no"}});
        EXPECT_EQ(run.screen, "modes out=7 in=3f7\n");
    } else {
        expect_entries(run, {"err", "in"}, {{"descriptor", "yes"}, {"mode", "wide"}});
        EXPECT_EQ(run.screen, "modes out=7 in=3f7\n" + probe_line + probe_error_row);
    }
}

} // namespace
