// The progress window of a long first start, on a real display: launchers of
// the product "Progress Probe" started as from the desktop (no console, no
// standard handles), watched from here ten times a second by the window's
// title. What the window shows, when it is there and when not, and what its
// Cancel leaves behind. The programs in the payloads are the probe programs:
// "look FILE TITLE" tells from the program's first statement whether the
// window is still there.
#include "tests/e2e/planted_system_libraries.h"
#include "tests/support/display.h"
#include "tests/support/process.h"
#include "tests/support/utf8_text.h"

#include <windows.h>

#include <commctrl.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr wchar_t window_title[] = L"Progress Probe";
constexpr DWORD status_control_c_exit = 0xC000013A;
// The exit code that a test gives the program it ends.
constexpr DWORD program_ended = 0x55;
constexpr DWORD run_limit_ms = 120000;

std::wstring fixture(const wchar_t* name) {
    return test_executable_directory() + L"\\" + name;
}

// The test's environment with TEMP and TMP set to `temp`.
std::wstring environment_with_temp(const std::wstring& temp) {
    std::wstring block;
    wchar_t* all = GetEnvironmentStringsW();
    for (const wchar_t* at = all; *at != L'\0'; at += wcslen(at) + 1) {
        if (_wcsnicmp(at, L"TEMP=", 5) == 0 || _wcsnicmp(at, L"TMP=", 4) == 0)
            continue;
        block.append(at, wcslen(at) + 1);
    }
    FreeEnvironmentStringsW(all);
    for (const wchar_t* name : {L"TEMP=", L"TMP="}) {
        block += name + temp;
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

enum class Handles { none, redirected };

// How the window is asked to cancel.
enum class Cancel { none, button, close_box, escape };

// What the watch saw of the window.
struct Sighting {
    bool seen = false;
    bool visible = false;
    std::wstring text;
    bool bar = false;
    std::wstring button;
    int highest_position = 0;
    bool took_focus = false;
    // Whether the X server listed a window of the title; true where there
    // is no X server to ask (Windows).
    bool on_x_server = false;
    bool screenshot = false;
    // Whether the window was there when the application reported in.
    bool there_at_application = false;
};

struct Outcome {
    DWORD exit_code = 0xFFFFFFFF;
    bool ended = false;
    Sighting window;
    // The program's "look" report, empty when it never ran.
    std::string look;
    bool launcher_loaded_common_controls = false;
    bool launcher_loaded_user32 = false;
};

bool module_loaded(DWORD process_id, const wchar_t* name) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, process_id);
    if (snapshot == INVALID_HANDLE_VALUE)
        return false;
    MODULEENTRY32W module = {};
    module.dwSize = sizeof module;
    bool found = false;
    for (BOOL more = Module32FirstW(snapshot, &module); more && !found;
         more = Module32NextW(snapshot, &module))
        found = _wcsicmp(module.szModule, name) == 0;
    CloseHandle(snapshot);
    return found;
}

void look_at_controls(HWND window, Sighting& sighting) {
    for (HWND child = GetWindow(window, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t class_name[64] = L"", text[256] = L"";
        GetClassNameW(child, class_name, 64);
        GetWindowTextW(child, text, 256);
        if (_wcsicmp(class_name, PROGRESS_CLASSW) == 0)
            sighting.bar = true;
        else if (_wcsicmp(class_name, L"Button") == 0)
            sighting.button = text;
        else if (_wcsicmp(class_name, L"Static") == 0 && text[0] != L'\0')
            sighting.text = text;
    }
}

HWND child_of_class(HWND window, const wchar_t* wanted) {
    for (HWND child = GetWindow(window, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t class_name[64] = L"";
        GetClassNameW(child, class_name, 64);
        if (_wcsicmp(class_name, wanted) == 0)
            return child;
    }
    return nullptr;
}

void ask_to_cancel(HWND window, Cancel cancel) {
    HWND button = child_of_class(window, L"Button");
    switch (cancel) {
    case Cancel::button:
        PostMessageW(button, BM_CLICK, 0, 0);
        break;
    case Cancel::close_box: // what the close box and Alt+F4 send
        PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
        break;
    case Cancel::escape: // the key, where the focus is
        PostMessageW(button, WM_KEYDOWN, VK_ESCAPE, 0);
        break;
    case Cancel::none:
        break;
    }
}

// The test's own visible window, in the foreground: the progress window must
// leave the focus with it.
class ForegroundWindow {
  public:
    ForegroundWindow() {
        WNDCLASSW window_class = {};
        window_class.lpfnWndProc = DefWindowProcW;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.lpszClassName = L"progress_window_test";
        RegisterClassW(&window_class);
        window_ = CreateWindowExW(0, L"progress_window_test", L"Progress Watcher",
                                  WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 300, 200, nullptr,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
        SetForegroundWindow(window_);
        pump();
    }
    ~ForegroundWindow() { DestroyWindow(window_); }
    void pump() {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&message);
    }

  private:
    HWND window_ = nullptr;
};

class ProgressWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (test_display_missing())
            GTEST_SKIP() << "no display for windows (the harness has no X server)";
        temp_ = make_scratch_directory(L"progress");
        look_file_ = temp_ + L"\\look.txt";
    }
    void TearDown() override {
        if (!temp_.empty())
            remove_tree(temp_);
    }

    // Where launch() takes the launcher from; the tests' own folder when empty.
    std::wstring launcher_folder_;

    // The arguments of the probe program that reports in.
    std::wstring look_arguments() const {
        return L"look \"" + look_file_ + L"\" \"" + window_title + L"\"";
    }

    // Starts `exe` with `arguments` as from the desktop (or with its output
    // in a file), watches for the window until the launcher ends, cancelling
    // once it is seen when asked to, and ends the program once it reported in.
    Outcome launch(const wchar_t* exe, const std::wstring& arguments,
                   Handles handles = Handles::none, Cancel cancel = Cancel::none,
                   const std::wstring& screenshot = L"") {
        Outcome result;
        DeleteFileW(look_file_.c_str());
        std::wstring path =
            launcher_folder_.empty() ? fixture(exe) : launcher_folder_ + L"\\" + exe;
        std::wstring command_line = L"\"" + path + L"\" " + arguments;
        std::wstring environment = environment_with_temp(temp_);
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        HANDLE output = INVALID_HANDLE_VALUE, input = INVALID_HANDLE_VALUE;
        if (handles == Handles::redirected) {
            SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
            output = CreateFileW((temp_ + L"\\output.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                 &inheritable, CREATE_ALWAYS, 0, nullptr);
            input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                &inheritable, OPEN_EXISTING, 0, nullptr);
            startup.dwFlags = STARTF_USESTDHANDLES;
            startup.hStdInput = input;
            startup.hStdOutput = output;
            startup.hStdError = output;
        }
        // Wine quirk: without DETACHED_PROCESS Wine gives a GUI-subsystem
        // child its parent's console and standard handles, which Windows
        // never does for a program started from the desktop.
        PROCESS_INFORMATION process = {};
        BOOL started = CreateProcessW(path.c_str(), command_line.data(), nullptr, nullptr,
                                      handles == Handles::redirected,
                                      DETACHED_PROCESS | CREATE_UNICODE_ENVIRONMENT,
                                      environment.data(), nullptr, &startup, &process);
        for (HANDLE handle : {output, input})
            if (handle != INVALID_HANDLE_VALUE)
                CloseHandle(handle);
        if (!started) {
            ADD_FAILURE() << "cannot start " << narrow(path) << ": error " << GetLastError();
            return result;
        }
        CloseHandle(process.hThread);
        watch(process, result, cancel, screenshot);
        result.ended = WaitForSingleObject(process.hProcess, run_limit_ms) == WAIT_OBJECT_0;
        if (!result.ended)
            TerminateProcess(process.hProcess, 1);
        GetExitCodeProcess(process.hProcess, &result.exit_code);
        CloseHandle(process.hProcess);
        return result;
    }

    void watch(const PROCESS_INFORMATION& launcher, Outcome& result, Cancel cancel,
               const std::wstring& screenshot) {
        Sighting& sighting = result.window;
        bool cancelled = false;
        bool retaken = false;
        DWORD shot_at = 0;
        for (DWORD waited = 0; waited < run_limit_ms; waited += 10) {
            foreground_.pump();
            if (WaitForSingleObject(launcher.hProcess, 10) == WAIT_OBJECT_0)
                return;
            HWND window = FindWindowW(nullptr, window_title);
            std::string look;
            if (result.look.empty() && read_file(look_file_, look) && !look.empty()) {
                // The program has reported in: the launcher's part is done.
                result.look = look;
                sighting.there_at_application = window != nullptr && IsWindowVisible(window);
                result.launcher_loaded_common_controls =
                    module_loaded(launcher.dwProcessId, L"comctl32.dll");
                result.launcher_loaded_user32 = module_loaded(launcher.dwProcessId, L"user32.dll");
                end_program(look);
                continue;
            }
            if (window == nullptr)
                continue;
            sighting.seen = true;
            // Made hidden, it is shown once its controls are there.
            if (!IsWindowVisible(window))
                continue;
            if (!sighting.visible) {
                sighting.visible = true;
                look_at_controls(window, sighting);
                std::optional<std::string> x_windows = x_server_window_list();
                sighting.on_x_server =
                    !x_windows || x_windows->find("\"Progress Probe\"") != std::string::npos;
            }
            if (GetForegroundWindow() == window)
                sighting.took_focus = true;
            DWORD_PTR position = 0;
            if (SendMessageTimeoutW(child_of_class(window, PROGRESS_CLASSW), PBM_GETPOS, 0, 0,
                                    SMTO_ABORTIFHUNG, 1000, &position) &&
                static_cast<int>(position) > sighting.highest_position)
                sighting.highest_position = static_cast<int>(position);
            // The screenshot at once, then once more when the bar's animation
            // has caught up, if the window is still there: the window may be
            // gone 200 ms after its bar passed 30%.
            if (!screenshot.empty() && !retaken && sighting.highest_position >= 3000) {
                if (!sighting.screenshot) {
                    sighting.screenshot = save_window_png(window, screenshot);
                    shot_at = waited;
                } else if (waited - shot_at >= 200) {
                    save_window_png(window, screenshot);
                    retaken = true;
                }
            }
            if (cancel != Cancel::none && !cancelled && sighting.visible) {
                ask_to_cancel(window, cancel);
                cancelled = true;
            }
        }
    }

    // Ends the program that wrote `look` ("pid=N ..." or the module's "N"),
    // so that the launcher ends with its exit code.
    static void end_program(const std::string& look) {
        size_t digits = look.find_first_of("0123456789");
        DWORD pid = digits == std::string::npos
                        ? 0
                        : static_cast<DWORD>(std::strtoul(look.c_str() + digits, nullptr, 10));
        HANDLE program = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
        ASSERT_NE(program, nullptr) << look;
        TerminateProcess(program, program_ended);
        CloseHandle(program);
    }

    // What the runs left in the temporary folder: the per-run directories,
    // and the cache's directories below cache\Progress Probe.
    std::vector<std::wstring> left_behind() const {
        std::vector<std::wstring> left;
        for (const std::wstring& name : list_directory(temp_))
            if (name.rfind(L"onefile_", 0) == 0)
                left.push_back(name);
        for (const std::wstring& name : list_directory(temp_ + L"\\cache\\Progress Probe"))
            left.push_back(L"cache\\" + name);
        return left;
    }

    ForegroundWindow foreground_;
    std::wstring temp_;
    std::wstring look_file_;
};

TEST_F(ProgressWindowTest, ShowsALongStartAndIsGoneBeforeTheProgram) {
    std::wstring screenshot;
    if (const char* data = std::getenv("ONEFILE_TEST_DATA")) {
        CreateDirectoryW(widen(data).c_str(), nullptr);
        screenshot = widen(data) + L"\\progress-window.png";
    }
    Outcome run =
        launch(L"progress_gui.exe", look_arguments(), Handles::none, Cancel::none, screenshot);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exit_code, program_ended);
    EXPECT_TRUE(run.window.seen);
    EXPECT_TRUE(run.window.visible);
    EXPECT_EQ(narrow(run.window.text), "Unpacking Progress Probe\xE2\x80\xA6");
    EXPECT_TRUE(run.window.bar);
    EXPECT_EQ(narrow(run.window.button), "Cancel");
    EXPECT_GT(run.window.highest_position, 0) << "the bar showed no progress";
    EXPECT_LE(run.window.highest_position, 10000);
    EXPECT_TRUE(run.window.on_x_server) << "the X server showed no window of the title";
    EXPECT_FALSE(run.window.took_focus);
    EXPECT_TRUE(screenshot.empty() || run.window.screenshot);
    EXPECT_FALSE(run.window.there_at_application);
    EXPECT_EQ(run.look.substr(run.look.find(' ') + 1), "window=absent") << run.look;
    EXPECT_TRUE(left_behind().empty());
}

// A module gets the window when its launcher asks for it; in cache mode the
// cold start shows it and a warm start, which unpacks nothing, does not.
TEST_F(ProgressWindowTest, ShowsItForAModuleAndForACacheColdStartOnly) {
    Outcome module = launch(L"progress_module.exe", L"wait \"" + look_file_ + L"\" 60000");
    EXPECT_EQ(module.exit_code, program_ended);
    EXPECT_TRUE(module.window.seen && module.window.visible);
    EXPECT_FALSE(module.look.empty());
    EXPECT_FALSE(module.window.there_at_application);

    Outcome cold = launch(L"progress_cache.exe", look_arguments());
    EXPECT_EQ(cold.exit_code, program_ended);
    EXPECT_TRUE(cold.window.seen && cold.window.visible);
    EXPECT_TRUE(cold.launcher_loaded_common_controls);
    EXPECT_EQ(cold.look.substr(cold.look.find(' ') + 1), "window=absent") << cold.look;
    Outcome warm = launch(L"progress_cache.exe", look_arguments());
    EXPECT_EQ(warm.exit_code, program_ended);
    EXPECT_FALSE(warm.window.seen);
    // In cache mode no window of the launcher's own loads user32 either.
    EXPECT_FALSE(warm.launcher_loaded_common_controls);
    EXPECT_FALSE(warm.launcher_loaded_user32);
}

// Started from a folder where anyone may drop files (the Downloads folder),
// beside copies of marker.dll named like system libraries: the window's
// libraries and what they load on demand to show it come from the system
// folder, per run and in a cache mode first start, whose process then runs
// the application.
TEST_F(ProgressWindowTest, ShownBesidePlantedSystemLibrariesLoadsNoneOfThem) {
    std::wstring folder = make_scratch_directory(L"progress_downloads");
    std::wstring records = make_scratch_directory(L"progress_records");
    plant_system_libraries(fixture(L"marker.dll"), folder);
    SetEnvironmentVariableW(L"ONEFILE_MARKER_DIR", records.c_str());
    for (const wchar_t* exe : {L"progress_gui.exe", L"progress_cache.exe"}) {
        std::wstring name = launcher_prefix + std::wstring(exe);
        ASSERT_TRUE(CopyFileW(fixture(exe).c_str(), (folder + L"\\" + name).c_str(), FALSE));
        if (running_on_wine())
            override_load_order(name, true);
        launcher_folder_ = folder;
        Outcome outcome = launch(name.c_str(), look_arguments());
        launcher_folder_.clear();
        if (running_on_wine())
            override_load_order(name, false);
        EXPECT_EQ(outcome.exit_code, program_ended) << narrow(name);
        EXPECT_TRUE(outcome.window.visible) << narrow(name);
        EXPECT_FALSE(outcome.look.empty()) << narrow(name);
        EXPECT_EQ(list_directory(records), std::vector<std::wstring>{}) << narrow(name);
    }
    SetEnvironmentVariableW(L"ONEFILE_MARKER_DIR", nullptr);
    remove_tree(folder);
    remove_tree(records);
}

struct Quiet {
    const char* name;
    const wchar_t* exe;
    Handles handles;
};

void PrintTo(const Quiet& quiet, std::ostream* out) {
    *out << quiet.name;
}

class QuietStart : public ProgressWindowTest, public ::testing::WithParamInterface<Quiet> {};

// No window: a start too short for one, a launcher packed with
// --no-progress, a console program's, and a long start that another program
// drives (its output redirected to a file). The launcher never loads the
// common controls then.
TEST_P(QuietStart, ShowsNoWindow) {
    Outcome run = launch(GetParam().exe, look_arguments(), GetParam().handles);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exit_code, program_ended);
    EXPECT_FALSE(run.window.seen);
    EXPECT_EQ(run.look.substr(run.look.find(' ') + 1), "window=absent") << run.look;
    EXPECT_FALSE(run.launcher_loaded_common_controls);
    EXPECT_TRUE(left_behind().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Starts, QuietStart,
    ::testing::Values(Quiet{"short", L"progress_quick.exe", Handles::none},
                      Quiet{"no_progress", L"progress_off.exe", Handles::none},
                      Quiet{"console_program", L"progress_console.exe", Handles::none},
                      Quiet{"redirected", L"progress_gui.exe", Handles::redirected}),
    [](const ::testing::TestParamInfo<Quiet>& param_info) {
        return std::string(param_info.param.name);
    });

struct Cancelling {
    const char* name;
    const wchar_t* exe;
    Cancel cancel;
};

void PrintTo(const Cancelling& cancelling, std::ostream* out) {
    *out << cancelling.name;
}

class CancelledStart : public ProgressWindowTest,
                       public ::testing::WithParamInterface<Cancelling> {};

// Cancel, the close box (and Alt+F4) and Esc end the launcher as a Ctrl+C
// during the extraction does: its status, the program never started, the
// directory (or the cache's partial one) removed.
TEST_P(CancelledStart, EndsLikeCtrlCAndLeavesNothing) {
    Outcome run = launch(GetParam().exe, look_arguments(), Handles::none, GetParam().cancel);
    ASSERT_TRUE(run.ended);
    EXPECT_TRUE(run.window.seen);
    EXPECT_EQ(run.exit_code, status_control_c_exit);
    EXPECT_EQ(run.look, "") << "the program started";
    std::vector<std::wstring> left = left_behind();
    EXPECT_TRUE(left.empty()) << narrow(left.empty() ? L"" : left.front());
}

INSTANTIATE_TEST_SUITE_P(
    Ways, CancelledStart,
    ::testing::Values(Cancelling{"button_per_run", L"progress_gui.exe", Cancel::button},
                      Cancelling{"close_box_per_run", L"progress_gui.exe", Cancel::close_box},
                      Cancelling{"escape_per_run", L"progress_gui.exe", Cancel::escape},
                      Cancelling{"button_cache", L"progress_cache.exe", Cancel::button},
                      Cancelling{"close_box_cache", L"progress_cache.exe", Cancel::close_box}),
    [](const ::testing::TestParamInfo<Cancelling>& param_info) {
        return std::string(param_info.param.name);
    });

} // namespace
