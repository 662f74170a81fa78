#include "progress/progress_window.h"

#include "base/build_settings.h"
#include "base/dll_search.h"
#include "format/settings_block_layout.h"
#include "payload/extraction.h"
#include "progress/window_conditions.h"
#include "progress/window_layout.h"

#include <windows.h>

#include <commctrl.h>

#include <atomic>
#include <cstdint>
#include <cwchar>

namespace {

constexpr DWORD show_delay_milliseconds = 500;
constexpr UINT_PTR update_timer = 1;
constexpr UINT update_milliseconds = 100;
constexpr DWORD close_wait_milliseconds = 5000;
constexpr wchar_t window_class_name[] = L"onefile_progress";

// Waiting until the window is shown, by the window's thread; then cancelled
// by that thread or finished by the main thread's close, whichever comes
// first. A close that comes while it waits finishes it at once: the window
// is then never shown.
enum : int { state_waiting, state_shown, state_cancelled, state_finished };
std::atomic<int> state{state_waiting};

// Written before the window's thread starts, then only read.
void (*cancel_call)();
uint64_t total_bytes;
bool total_known;
HANDLE finished_event;
HANDLE window_thread;

// The window's thread's own.
ProgressControls controls;
constexpr size_t title_capacity = ONEFILE_SETTING_CAPACITY_NAME;
wchar_t window_title[title_capacity];
wchar_t window_text[title_capacity + 32];
// Room for the longest path that the system gives a module.
constexpr DWORD module_file_name_capacity = 32768;
wchar_t module_file_name[module_file_name_capacity];

// Appends `text` to `buffer`, cut at its capacity.
void append(wchar_t* buffer, size_t capacity, const wchar_t* text, size_t length) {
    size_t used = wcslen(buffer);
    for (size_t i = 0; i < length && text[i] != L'\0' && used + 1 < capacity; ++i)
        buffer[used++] = text[i];
    buffer[used] = L'\0';
}

// The product name, or the launcher's file name without ".exe" where the
// launcher has none.
void name_the_window() {
    window_title[0] = L'\0';
    if (onefile_product_name[0] != L'\0') {
        append(window_title, title_capacity, onefile_product_name, title_capacity);
    } else {
        DWORD length = GetModuleFileNameW(nullptr, module_file_name, module_file_name_capacity);
        if (length >= module_file_name_capacity)
            length = 0;
        module_file_name[length] = L'\0';
        const wchar_t* name = module_file_name;
        for (DWORD i = 0; i < length; ++i)
            if (module_file_name[i] == L'\\' || module_file_name[i] == L'/')
                name = module_file_name + i + 1;
        size_t name_length = wcslen(name);
        if (name_length > 4 && _wcsicmp(name + name_length - 4, L".exe") == 0)
            name_length -= 4;
        append(window_title, title_capacity, name, name_length);
    }
    window_text[0] = L'\0';
    const wchar_t* words[] = {L"Unpacking ", window_title, L"\u2026"};
    for (const wchar_t* word : words)
        append(window_text, sizeof window_text / sizeof(wchar_t), word, wcslen(word));
}

// Whether the process's window station is one that a user sees: not so for
// a service's or a session without a desktop.
bool session_has_desktop() {
    HWINSTA station = GetProcessWindowStation();
    USEROBJECTFLAGS flags = {};
    if (station == nullptr ||
        !GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr))
        return false;
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}

void show_progress() {
    if (!total_known)
        return;
    uint64_t done = extracted_bytes();
    int position = done >= total_bytes
                       ? progress_bar_range
                       : static_cast<int>(static_cast<double>(done) /
                                          static_cast<double>(total_bytes) * progress_bar_range);
    SendMessageW(controls.bar, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

void cancel_from_window() {
    int expected = state_shown;
    if (!state.compare_exchange_strong(expected, state_cancelled))
        return;
    KillTimer(controls.window, update_timer);
    EnableWindow(controls.button, FALSE);
    SetWindowTextW(controls.text, L"Cancelling\u2026");
    UpdateWindow(controls.window);
    cancel_call();
}

LRESULT CALLBACK progress_window_procedure(HWND window, UINT message, WPARAM wparam,
                                           LPARAM lparam) {
    switch (message) {
    case WM_COMMAND:
        if (LOWORD(wparam) == progress_cancel_id)
            cancel_from_window();
        return 0;
    case WM_CLOSE:
        cancel_from_window();
        return 0;
    case WM_TIMER:
        show_progress();
        return 0;
    case WM_SETFOCUS:
        if (controls.button != nullptr)
            SetFocus(controls.button);
        return 0;
    case WM_DPICHANGED:
        lay_out_progress_controls(controls, HIWORD(wparam), reinterpret_cast<const RECT*>(lparam));
        return 0;
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}

bool register_window_class() {
    WNDCLASSEXW window_class = {};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = progress_window_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    window_class.lpszClassName = window_class_name;
    return RegisterClassExW(&window_class) != 0;
}

// Serves the window's messages until the extraction has finished.
void serve_messages() {
    for (;;) {
        DWORD woken = MsgWaitForMultipleObjectsEx(1, &finished_event, INFINITE, QS_ALLINPUT,
                                                  MWMO_INPUTAVAILABLE);
        if (woken != WAIT_OBJECT_0 + 1)
            return;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (IsDialogMessageW(controls.window, &message))
                continue;
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
}

DWORD WINAPI serve_progress_window(void*) {
    if (WaitForSingleObject(finished_event, show_delay_milliseconds) != WAIT_TIMEOUT)
        return 0;
    // Before the first window function: where the application runs in this
    // process later (a cache mode first start), what the window's libraries
    // load on demand must not come from beside the launcher either.
    load_window_libraries_from_system_folder();
    if (!session_has_desktop())
        return 0;
    use_per_monitor_dpi();
    INITCOMMONCONTROLSEX classes = {sizeof classes, ICC_PROGRESS_CLASS};
    if (!InitCommonControlsEx(&classes) || !register_window_class())
        return 0;
    name_the_window();
    if (!create_progress_controls(controls, window_class_name, window_title, window_text,
                                  total_known))
        return 0;
    show_progress();
    SetTimer(controls.window, update_timer, update_milliseconds, nullptr);
    // The extraction may have finished while the window was made (the
    // system's first window in the process takes its time); then it is
    // never shown, and the main thread has not waited for it.
    int expected = state_waiting;
    if (state.compare_exchange_strong(expected, state_shown)) {
        ShowWindow(controls.window, SW_SHOWNOACTIVATE);
        UpdateWindow(controls.window);
        serve_messages();
    }
    destroy_progress_controls(controls);
    return 0;
}

} // namespace

void start_progress_window(void (*cancel)()) {
    if (!progress_window_allowed())
        return;
    cancel_call = cancel;
    total_known = read_content_size(&total_bytes) && total_bytes > 0;
    finished_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (finished_event == nullptr)
        return;
    window_thread = CreateThread(nullptr, 0, serve_progress_window, nullptr, 0, nullptr);
    if (window_thread == nullptr) {
        CloseHandle(finished_event);
        finished_event = nullptr;
    }
}

bool close_progress_window(bool join) {
    if (window_thread == nullptr)
        return false;
    int expected = state_waiting;
    if (!state.compare_exchange_strong(expected, state_finished)) {
        if (expected == state_cancelled)
            return true;
        expected = state_shown;
        if (!state.compare_exchange_strong(expected, state_finished))
            return true;
    }
    SetEvent(finished_event);
    // A shown window is gone once its thread has ended; one that was never
    // shown is none of the application's business unless the application
    // runs in this process, and its thread ends by itself (the event stays
    // open for it).
    if ((expected == state_shown || join) &&
        WaitForSingleObject(window_thread, close_wait_milliseconds) == WAIT_OBJECT_0)
        CloseHandle(finished_event);
    CloseHandle(window_thread);
    window_thread = nullptr;
    return false;
}
