// The packed launcher started the way a shell starts it, in the console
// situations that Wine can produce: where the bytes of each stream land and
// which standard handles the child instance got.
//
// A scenario process stands in for the shell: with a console of its own
// (started with CREATE_NO_WINDOW, which gives it a new console without a
// window) or with none (DETACHED_PROCESS). It starts the launcher detached,
// as a GUI-subsystem program started from a console runs (Wine quirk:
// without DETACHED_PROCESS, Wine gives a GUI-subsystem child its parent's
// console, which Windows never does), with the standard handles that the
// situation asks for. The launchers are packed from the end-to-end probe
// module; its "handles" command reports what the child's standard handles
// are, "write" writes a marker through the child's runtime streams and ends
// the child at once, without the runtime's exit processing.
#include "tests/console/console_harness.h"
#include "tests/support/process.h"
#include "tests/support/scenario.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <map>
#include <sstream>
#include <vector>

namespace {

// The handle that LAUNCHER_OUT, LAUNCHER_ERR or LAUNCHER_IN asks for:
//   "none": no handle;
//   "pipe": this process's own standard handle, the test's pipe;
//   "file": `file_name` in LAUNCHER_FILES, created for output, opened for
//           input.
HANDLE standard_handle_for(const wchar_t* variable, DWORD handle_id, const wchar_t* file_name) {
    std::wstring target = environment_text(variable);
    if (target == L"pipe")
        return GetStdHandle(handle_id);
    if (target != L"file")
        return nullptr;
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    std::wstring path = environment_text(L"LAUNCHER_FILES") + L"\\" + file_name;
    bool input = handle_id == STD_INPUT_HANDLE;
    return CreateFileW(path.c_str(), input ? GENERIC_READ : GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                       input ? OPEN_EXISTING : CREATE_ALWAYS, 0, nullptr);
}

// Starts LAUNCHER_EXE with the arguments LAUNCHER_ARGS and the standard
// handles above (no handle at all where none is asked for), and ends with its
// exit code. When this process has a console, that console starts with
// output mode 0, input mode 0x1f7, the UTF-8 output code page (so that UTF-8
// bytes show as the characters they are) and rows wide enough for a long
// path; LAUNCHER_FILES\screen.txt receives "modes out=<hex> in=<hex>\n" and
// the screen's text afterwards.
ONEFILE_SCENARIO(start_launcher) {
    HANDLE screen = open_console_device(L"CONOUT$");
    HANDLE input = open_console_device(L"CONIN$");
    SetConsoleScreenBufferSize(screen, {250, 100});
    SetConsoleMode(screen, 0);
    SetConsoleMode(input, 0x1f7);
    SetConsoleOutputCP(CP_UTF8);

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.hStdOutput = standard_handle_for(L"LAUNCHER_OUT", STD_OUTPUT_HANDLE, L"out.txt");
    startup.hStdError = standard_handle_for(L"LAUNCHER_ERR", STD_ERROR_HANDLE, L"err.txt");
    startup.hStdInput = standard_handle_for(L"LAUNCHER_IN", STD_INPUT_HANDLE, L"in.txt");
    startup.dwFlags = STARTF_USESTDHANDLES;

    std::wstring exe = environment_text(L"LAUNCHER_EXE");
    std::wstring command_line = L"\"" + exe + L"\" " + environment_text(L"LAUNCHER_ARGS");
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(exe.c_str(), command_line.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS,
                        nullptr, nullptr, &startup, &process))
        return 90;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exit_code = 91;
    GetExitCodeProcess(process.hProcess, &exit_code);
    if (screen != INVALID_HANDLE_VALUE)
        write_file(environment_text(L"LAUNCHER_FILES") + L"\\screen.txt",
                   "modes out=" + console_mode_text(screen) + " in=" + console_mode_text(input) +
                       "\n" + read_console_screen(screen));
    return static_cast<int>(exit_code);
}

enum class Console { own, none };
enum class Target { none, pipe, file };

const wchar_t* target_name(Target target) {
    return target == Target::pipe ? L"pipe" : target == Target::file ? L"file" : L"none";
}

// How the shell starts the launcher.
struct Start {
    Console console;
    Target out, err, in;
};

// What one run of a launcher left behind.
struct LauncherRun {
    DWORD exit_code = 0;
    std::string out, err;                       // what reached the test's pipes
    std::string out_file, err_file;             // the files out.txt and err.txt
    std::string screen;                         // modes and text of the shell's console
    std::map<std::string, std::string> handles; // the report of "handles"
    std::wstring temp;                          // the launcher's temporary folder
    std::vector<std::wstring> left_in_temp;     // what the run left there
};

std::wstring fixture(const wchar_t* name) {
    return test_executable_directory() + L"\\" + name;
}

std::map<std::string, std::string> parse_report(const std::string& report) {
    std::map<std::string, std::string> entries;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        size_t equals = line.find('=');
        if (equals != std::string::npos)
            entries[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return entries;
}

// Runs launcher `exe` with `arguments` as `start` says; "{REPORT}" in the
// arguments stands for the path of the handles report. `in_text` is what
// standard input offers, on the pipe or in the file.
LauncherRun run_launcher(const wchar_t* exe, const std::wstring& arguments, const Start& start,
                         const std::string& in_text = "") {
    std::wstring files = make_scratch_directory(L"launcher_console");
    std::wstring temp = files + L"\\temp";
    CreateDirectoryW(temp.c_str(), nullptr);
    std::wstring command = arguments;
    size_t report_at = command.find(L"{REPORT}");
    if (report_at != std::wstring::npos)
        command.replace(report_at, 8, L"\"" + files + L"\\handles.txt\"");
    if (start.in == Target::file)
        write_file(files + L"\\in.txt", in_text);

    ProcessOptions options;
    options.creation_flags = start.console == Console::own ? CREATE_NO_WINDOW : DETACHED_PROCESS;
    options.input = start.in == Target::pipe ? in_text : "";
    options.environment = {L"LAUNCHER_EXE=" + fixture(exe),
                           L"LAUNCHER_ARGS=" + command,
                           L"LAUNCHER_OUT=" + std::wstring(target_name(start.out)),
                           L"LAUNCHER_ERR=" + std::wstring(target_name(start.err)),
                           L"LAUNCHER_IN=" + std::wstring(target_name(start.in)),
                           L"LAUNCHER_FILES=" + files,
                           L"TEMP=" + temp,
                           L"TMP=" + temp};
    ProcessResult result = run_scenario("start_launcher", options);

    LauncherRun run;
    run.exit_code = result.exit_code;
    run.out = result.out;
    run.err = result.err;
    read_file(files + L"\\out.txt", run.out_file);
    read_file(files + L"\\err.txt", run.err_file);
    read_file(files + L"\\screen.txt", run.screen);
    std::string report;
    read_file(files + L"\\handles.txt", report);
    run.handles = parse_report(report);
    run.temp = temp;
    run.left_in_temp = list_directory(temp);
    EXPECT_TRUE(remove_tree(files));
    return run;
}

// Wine quirk: Wine's C runtime passes text that a stream in the ordinary
// text mode writes to a console through the runtime's locale, one character
// per byte in the "C" locale, where Windows hands the bytes to the console's
// output code page. UTF-8 bytes of the child therefore show as one character
// each under Wine.
bool wine_quirk_console_text_through_runtime_locale() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// What the console shows for UTF-8 `text` that the child wrote in the
// ordinary text mode.
std::string as_console_shows(const std::string& text) {
    if (!wine_quirk_console_text_through_runtime_locale())
        return text;
    std::wstring characters;
    for (unsigned char byte : text)
        characters += static_cast<wchar_t>(byte);
    return narrow(characters);
}

// Checks `entries` ("key" -> value) of the handles report for each of
// `streams` ("out", "err", "in").
void expect_handles(const LauncherRun& run, std::initializer_list<const char*> streams,
                    const std::map<std::string, std::string>& entries) {
    for (const char* stream : streams) {
        for (const auto& [key, value] : entries) {
            std::string name = std::string(stream) + "." + key;
            auto found = run.handles.find(name);
            EXPECT_EQ(found == run.handles.end() ? "<missing>" : found->second, value) << name;
        }
    }
}

// The lines of "write", as the child's runtime writes them in the ordinary
// text mode, without the line end.
const std::string stdout_marker = "stdout marker caf\xc3\xa9 \xe2\x82\xac";
const std::string stderr_marker = "stderr marker caf\xc3\xa9 \xe2\x82\xac";
const std::string header_message = "Error, couldn't find attached data header.";
const std::string load_message_start = "Error, load DLL. ([Error 193] ";

// The open error of open_error_launcher.exe: the entry path lies in the
// run's target directory (onefile_...), which the failed run removed after
// its message; its name is taken from `shown`, where the message landed.
std::string open_error_message(const LauncherRun& run, const std::string& shown) {
    EXPECT_TRUE(run.left_in_temp.empty());
    std::string start = "Error, failed to open '" + narrow(run.temp) + "\\";
    std::string directory;
    size_t at = shown.find(start);
    if (at != std::string::npos) {
        size_t name = at + start.size();
        directory = shown.substr(name, shown.find('\\', name) - name);
    }
    EXPECT_EQ(directory.rfind("onefile_", 0), 0u) << shown;
    return start + directory + "\\caf\xc3\xa9 \xe2\x82\xac' for writing.";
}

const char untouched_console[] = "modes out=0 in=1f7\n";
const char launcher_console[] = "modes out=7 in=3f7\n";

// Started from the desktop shell: no console and no standard handles. The
// child inherits INVALID_HANDLE_VALUE for all three, which the parent set as
// its standard handles; application and launcher still run to their exit
// codes, their output lost.
TEST(LauncherConsole, DetachedWithoutStandardHandles) {
    const Start start{Console::none, Target::none, Target::none, Target::none};
    LauncherRun handles = run_launcher(L"console_launcher.exe", L"handles {REPORT}", start);
    EXPECT_EQ(handles.exit_code, 0u);
    expect_handles(handles, {"out", "err", "in"}, {{"kind", "invalid"}, {"stream", "none"}});

    LauncherRun written = run_launcher(L"console_launcher.exe", L"write", start);
    EXPECT_EQ(written.exit_code, 5u);
    LauncherRun failed = run_launcher(L"open_error_launcher.exe", L"", start);
    EXPECT_EQ(failed.exit_code, 2u);
    for (const LauncherRun* run : {&handles, &written, &failed})
        EXPECT_EQ(run->out + run->err, "");
}

// "launcher > out.txt" without a console: the valid output handle is enough
// to reconnect error and input, which had no handles, on the null device;
// the child inherits the null device's handles.
TEST(LauncherConsole, OutputToFileWithoutConsole) {
    const Start start{Console::none, Target::file, Target::none, Target::none};
    LauncherRun handles = run_launcher(L"console_launcher.exe", L"handles {REPORT}", start);
    EXPECT_EQ(handles.exit_code, 0u);
    expect_handles(handles, {"out"},
                   {{"kind", "file"}, {"stream", "text"}, {"under_stream", "yes"}});
    if (wine_quirk_no_reopen_without_descriptor()) {
        // Not producible under Wine: error and input cannot be reopened on
        // "NUL", so they take the console device path, and without a
        // console the parent installs INVALID_HANDLE_VALUE.
        expect_handles(handles, {"err", "in"}, {{"kind", "invalid"}, {"stream", "none"}});
    } else {
        expect_handles(handles, {"err", "in"},
                       {{"kind", "null-device"}, {"stream", "text"}, {"under_stream", "yes"}});
    }

    // The child's output reaches the file although the child ends without
    // the runtime's exit processing: its set-up left output unbuffered.
    LauncherRun written = run_launcher(L"console_launcher.exe", L"write", start);
    EXPECT_EQ(written.exit_code, 5u);
    EXPECT_EQ(written.out_file, stdout_marker + "\r\n");

    LauncherRun failed = run_launcher(L"header_error_launcher.exe", L"", start);
    EXPECT_EQ(failed.exit_code, 2u);
    EXPECT_EQ(failed.out_file, header_message + "\r\n");
}

// Started from the shell's console without redirection. The launcher is a
// GUI program, so its runtime streams start without a descriptor: it
// attaches to the console, adds processed output and wrap at end of line
// (and virtual-terminal processing and input, which Wine accepts) to the
// console's modes, and the child gets console handles, on which its own
// output and its messages reach the console.
TEST(LauncherConsole, AttachedToTheShellsConsole) {
    const Start start{Console::own, Target::none, Target::none, Target::none};
    LauncherRun handles = run_launcher(L"console_launcher.exe", L"handles {REPORT}", start);
    EXPECT_EQ(handles.exit_code, 0u);
    expect_handles(handles, {"out", "err"}, {{"kind", "console-output"}, {"console_mode", "7"}});
    expect_handles(handles, {"in"}, {{"kind", "console-input"}, {"console_mode", "3f7"}});
    expect_handles(handles, {"out", "err", "in"}, {{"stream", "text"}, {"under_stream", "yes"}});
    EXPECT_EQ(handles.screen, launcher_console);

    LauncherRun written = run_launcher(L"console_launcher.exe", L"write", start);
    EXPECT_EQ(written.exit_code, 5u);
    EXPECT_EQ(written.screen, launcher_console + as_console_shows(stdout_marker) + "\n" +
                                  as_console_shows(stderr_marker));

    LauncherRun child_failed = run_launcher(L"load_error_launcher.exe", L"", start);
    EXPECT_EQ(child_failed.exit_code, 2u);
    std::string load_row = launcher_console + load_message_start;
    EXPECT_EQ(child_failed.screen.substr(0, load_row.size()), load_row) << child_failed.screen;
    EXPECT_EQ(child_failed.screen.back(), ')');

    LauncherRun header_failed = run_launcher(L"header_error_launcher.exe", L"", start);
    EXPECT_EQ(header_failed.exit_code, 2u);
    LauncherRun open_failed = run_launcher(L"open_error_launcher.exe", L"", start);
    EXPECT_EQ(open_failed.exit_code, 2u);
    if (wine_quirk_no_reopen_without_descriptor()) {
        // Not producible under Wine: the parent's own streams stay without
        // a descriptor (their standard handles are the "CONOUT$" handles
        // that the child inherits), so the parent's messages are lost.
        EXPECT_EQ(header_failed.screen, launcher_console);
        EXPECT_EQ(open_failed.screen, launcher_console);
    } else {
        // In UTF-8 text mode on the console: the characters themselves.
        EXPECT_EQ(header_failed.screen, launcher_console + header_message);
        EXPECT_EQ(open_failed.screen,
                  launcher_console + open_error_message(open_failed, open_failed.screen));
    }
}

// Launchers packed with --exe start the program as the shell would: a
// console program started from the shell's console shares it and writes on
// it; started from the desktop it gets a console of its own, its standard
// output on it; a GUI-subsystem program gets none.
TEST(LauncherConsole, ProgramSharesTheShellsConsole) {
    const Start start{Console::own, Target::none, Target::none, Target::none};
    LauncherRun printed =
        run_launcher(L"probe_program_launcher.exe", L"print \"caf\u00e9 \u20ac\"", start);
    EXPECT_EQ(printed.exit_code, 0u);
    EXPECT_EQ(printed.screen, launcher_console + std::string("caf\xc3\xa9 \xe2\x82\xac"));
    EXPECT_TRUE(printed.left_in_temp.empty());

    LauncherRun reported = run_launcher(L"probe_program_launcher.exe", L"report {REPORT}", start);
    EXPECT_EQ(reported.exit_code, 0u);
    EXPECT_EQ(reported.handles["console"], "1");
    EXPECT_EQ(reported.handles["stdout_console"], "1");
}

TEST(LauncherConsole, ProgramStartedFromTheDesktop) {
    const Start start{Console::none, Target::none, Target::none, Target::none};
    LauncherRun console = run_launcher(L"probe_program_launcher.exe", L"report {REPORT}", start);
    EXPECT_EQ(console.exit_code, 0u);
    EXPECT_EQ(console.handles["console"], "1");
    EXPECT_EQ(console.handles["console_window"], "1");
    EXPECT_EQ(console.handles["stdout_console"], "1");
    EXPECT_TRUE(console.left_in_temp.empty());

    LauncherRun gui = run_launcher(L"probe_gui_program_launcher.exe", L"report {REPORT}", start);
    EXPECT_EQ(gui.exit_code, 0u);
    EXPECT_EQ(gui.handles["console"], "0");
    EXPECT_EQ(gui.handles["stdout_console"], "0");
    EXPECT_TRUE(gui.left_in_temp.empty());
}

// A program started by another program that captures its output, from a
// process without a console (a build tool, a service, a GUI program): the
// console program runs without a console window, as it would started
// directly with those handles and no window, and its output reaches the
// caller. With neither console nor handles (the desktop) it gets a console
// window of its own (above).
TEST(LauncherConsole, ProgramWithCapturedOutputGetsNoConsoleWindow) {
    for (Target target : {Target::pipe, Target::file}) {
        const Start start{Console::none, target, target, target};
        LauncherRun reported =
            run_launcher(L"probe_program_launcher.exe", L"report {REPORT}", start);
        EXPECT_EQ(reported.exit_code, 0u);
        EXPECT_EQ(reported.handles["console_window"], "0") << target_name(target);
        EXPECT_TRUE(reported.left_in_temp.empty());

        LauncherRun printed = run_launcher(L"probe_program_launcher.exe", L"print captured", start);
        EXPECT_EQ(printed.exit_code, 0u);
        EXPECT_EQ(target == Target::pipe ? printed.out : printed.out_file, "captured\n");
    }
}

// Streams that the shell redirected: no reopening, so the child gets the
// very files and pipes, and the console, if there is one, is neither
// written to nor has its modes changed. Where the bytes land shows it.
struct RedirectedCase {
    const char* name;
    Start start;
};

void PrintTo(const RedirectedCase& c, std::ostream* os) {
    *os << c.name;
}

class RedirectedStreams : public testing::TestWithParam<RedirectedCase> {
  protected:
    LauncherRun run(const wchar_t* exe, const std::wstring& arguments,
                    const std::string& in_text = "") {
        LauncherRun result = run_launcher(exe, arguments, GetParam().start, in_text);
        if (GetParam().start.console == Console::own) {
            EXPECT_EQ(result.screen, untouched_console);
        }
        return result;
    }
    // What reached the output (`output` true) or error target.
    static const std::string& landed(const LauncherRun& result, bool output) {
        Target target = output ? GetParam().start.out : GetParam().start.err;
        if (target == Target::file)
            return output ? result.out_file : result.err_file;
        return output ? result.out : result.err;
    }
    static const char* kind(Target target) { return target == Target::file ? "file" : "pipe"; }
};

TEST_P(RedirectedStreams, TheChildGetsTheRedirectedHandles) {
    LauncherRun result = run(L"console_launcher.exe", L"handles {REPORT}");
    EXPECT_EQ(result.exit_code, 0u);
    const Start& start = GetParam().start;
    expect_handles(result, {"out"}, {{"kind", kind(start.out)}});
    expect_handles(result, {"err"}, {{"kind", kind(start.err)}});
    expect_handles(result, {"in"}, {{"kind", kind(start.in)}});
    expect_handles(result, {"out", "err", "in"},
                   {{"console_mode", "-"}, {"stream", "text"}, {"under_stream", "yes"}});
}

// The child ends without the runtime's exit processing right after writing:
// the bytes arrive because its output and error are unbuffered.
TEST_P(RedirectedStreams, ApplicationOutputLandsOnTheRedirection) {
    LauncherRun result = run(L"console_launcher.exe", L"write");
    EXPECT_EQ(result.exit_code, 5u);
    EXPECT_EQ(landed(result, true), stdout_marker + "\r\n");
    EXPECT_EQ(landed(result, false), stderr_marker + "\r\n");
}

// The parent's own messages, in the ordinary text mode: a path outside
// ASCII arrives as UTF-8.
TEST_P(RedirectedStreams, LauncherMessagesLandOnTheRedirection) {
    LauncherRun header = run(L"header_error_launcher.exe", L"");
    EXPECT_EQ(header.exit_code, 2u);
    EXPECT_EQ(landed(header, true), header_message + "\r\n");
    EXPECT_EQ(landed(header, false), "");

    LauncherRun open = run(L"open_error_launcher.exe", L"");
    EXPECT_EQ(open.exit_code, 2u);
    EXPECT_EQ(landed(open, true), "");
    EXPECT_EQ(landed(open, false), open_error_message(open, landed(open, false)) + "\r\n");
}

TEST_P(RedirectedStreams, ApplicationReadsTheRedirectedInput) {
    const char bytes[] = "typed caf\xc3\xa9\r\n\x1a\0\xff last";
    const std::string input(bytes, sizeof bytes - 1);
    LauncherRun result = run(L"console_launcher.exe", L"stdin", input);
    EXPECT_EQ(result.exit_code, 0u);
    EXPECT_EQ(landed(result, true), input);
}

INSTANTIATE_TEST_SUITE_P(
    Shell, RedirectedStreams,
    testing::Values(
        RedirectedCase{"files", {Console::none, Target::file, Target::file, Target::file}},
        RedirectedCase{"pipes", {Console::none, Target::pipe, Target::pipe, Target::pipe}},
        RedirectedCase{"file_and_pipes_in_a_console",
                       {Console::own, Target::file, Target::pipe, Target::pipe}}),
    [](const testing::TestParamInfo<RedirectedCase>& param) { return param.param.name; });
} // namespace
