#include "child/session_end_window.h"

#include "base/run_ending.h"

namespace {

constexpr wchar_t window_class_name[] = L"onefile_session_end";

// The window's thread: creates the window and serves its messages until the
// process ends. A message-only window would not be told of the session's end:
// the window is an ordinary top-level one that is never shown.
DWORD WINAPI serve_session_end_window(void*) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class = {};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = session_end_window_procedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = window_class_name;
    if (RegisterClassExW(&window_class) == 0)
        return 0;
    HWND window = CreateWindowExW(0, window_class_name, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                  instance, nullptr);
    if (window == nullptr)
        return 0;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
        DispatchMessageW(&message);
    return 0;
}

} // namespace

void start_session_end_window() {
    HANDLE thread = CreateThread(nullptr, 0, serve_session_end_window, nullptr, 0, nullptr);
    if (thread != nullptr)
        CloseHandle(thread);
}

LRESULT CALLBACK session_end_window_procedure(HWND window, UINT message, WPARAM wparam,
                                              LPARAM lparam) {
    switch (message) {
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_ENDSESSION:
        // The system ends the process once the answer is in.
        if (wparam != FALSE)
            run_ending_cleanup();
        return 0;
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}
