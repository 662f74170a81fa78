#include "child/session_end_window.h"

#include "base/run_ending.h"

namespace {

constexpr wchar_t window_class_name[] = L"onefile_session_end";

// Main thread only, as is all the window's state.
bool window_allowed;
bool window_tried;
HWND session_window;

// Makes the window once. A message-only window would not be told of the
// session's end: it is an ordinary top-level one that is never shown.
void make_window() {
    window_tried = true;
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class = {};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = session_end_window_procedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = window_class_name;
    if (RegisterClassExW(&window_class) == 0)
        return;
    session_window = CreateWindowExW(0, window_class_name, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                     nullptr, instance, nullptr);
}

// Serves the messages that are there.
void serve_messages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&message);
}

} // namespace

void allow_session_end_window() {
    window_allowed = true;
}

void serve_session_end_window(bool may_make) {
    if (!window_allowed)
        return;
    if (!window_tried && may_make)
        make_window();
    if (session_window != nullptr)
        serve_messages();
}

void wait_serving_session_end_window(HANDLE object) {
    serve_session_end_window(true);
    if (session_window == nullptr) {
        WaitForSingleObject(object, INFINITE);
        return;
    }
    for (;;) {
        DWORD result =
            MsgWaitForMultipleObjectsEx(1, &object, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        if (result == WAIT_OBJECT_0)
            return;
        if (result != WAIT_OBJECT_0 + 1) {
            // Not expected: the wait goes on without the window.
            WaitForSingleObject(object, INFINITE);
            return;
        }
        serve_messages();
    }
}

LRESULT CALLBACK session_end_window_procedure(HWND window, UINT message, WPARAM wparam,
                                              LPARAM lparam) {
    switch (message) {
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_ENDSESSION:
        // The system ends the process once the answer is in. Until then the
        // main thread goes on where it waited: with the writing stopped, an
        // extraction waits for a writer that never comes back, no child is
        // started any more, and a child that the cleanup ended gives its
        // exit code.
        if (wparam != FALSE)
            run_ending_cleanup();
        return 0;
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}
