/*
 * Builds the progress window, lays it out and tears it down, with the handles kept in one
 * ProgressControls. Sizes are written for 96 DPI and scaled on use. Creation makes the controls at
 * zero size and then runs the same layout that answers a later DPI change. Per-DPI system
 * functions are looked up at run time, with an older function or a default in their place.
 * use_per_monitor_dpi has to run before creation, because a window keeps the DPI awareness its
 * thread had when it was made.
 */
#include "progress/window_layout.h"

#include <commctrl.h>

#include <initializer_list>

namespace {

// The layout at 96 DPI, in pixels of the client area.
constexpr int client_width = 380;
constexpr int margin = 14;
constexpr int icon_size = 32;
constexpr int icon_room = icon_size + 12;
constexpr int text_top = 14;
constexpr int text_height = 20;
constexpr int bar_top = 40;
constexpr int bar_height = 16;
constexpr int button_width = 90;
constexpr int button_height = 26;
// 40 + 16 + 14 = 70, which makes the client height 70 + 26 + 14 = 110.
constexpr int button_top = bar_top + bar_height + margin;
constexpr int client_height = button_top + button_height + margin;

// Without WS_VISIBLE the window stays hidden until its owner shows it; without a sizing border or
// maximize box the user cannot change the fixed layout.
constexpr DWORD window_style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
// Tab and the arrow keys move between the controls (IsDialogMessageW).
constexpr DWORD window_extended_style = WS_EX_CONTROLPARENT;

// The icon group that the packer gives every launcher.
constexpr WORD launcher_icon_id = 1;

constexpr UINT default_dpi = 96;

// A user32 function that older systems lack, or nullptr.
template <typename Function> Function user32_function(const char* name) {
    // Finds user32 only if it is already loaded and takes no reference, so there is nothing to
    // release.
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (user32 == nullptr)
        return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(user32, name)));
}

// MulDiv rounds to the nearest pixel: 14 at 120 DPI is 17.5 and becomes 18.
int scaled(int pixels, UINT dpi) {
    return MulDiv(pixels, static_cast<int>(dpi), static_cast<int>(default_dpi));
}

UINT window_dpi(HWND window) {
    using GetDpiForWindowCall = UINT(WINAPI*)(HWND);
    auto get_dpi = user32_function<GetDpiForWindowCall>("GetDpiForWindow");
    UINT dpi = get_dpi != nullptr ? get_dpi(window) : 0;
    return dpi != 0 ? dpi : default_dpi;
}

// The fallback ignores `dpi` and answers for the DPI the system reports to the process.
int system_metric(int index, UINT dpi) {
    using GetSystemMetricsForDpiCall = int(WINAPI*)(int, UINT);
    auto for_dpi = user32_function<GetSystemMetricsForDpiCall>("GetSystemMetricsForDpi");
    return for_dpi != nullptr ? for_dpi(index, dpi) : GetSystemMetrics(index);
}

// The system's message font for `dpi`; nullptr leaves the controls' own.
HFONT message_font(UINT dpi) {
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = sizeof metrics;
    using ParametersForDpiCall = BOOL(WINAPI*)(UINT, UINT, void*, UINT, UINT);
    auto for_dpi = user32_function<ParametersForDpiCall>("SystemParametersInfoForDpi");
    BOOL read = for_dpi != nullptr
                    ? for_dpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi)
                    : SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    return read ? CreateFontIndirectW(&metrics.lfMessageFont) : nullptr;
}

// Loaded without LR_SHARED, so the caller owns the icon and must destroy it; nullptr when loading
// fails.
HICON launcher_icon(int size) {
    return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr),
                                         MAKEINTRESOURCEW(launcher_icon_id), IMAGE_ICON, size, size,
                                         LR_DEFAULTCOLOR));
}

// The client area starts at 0,0, so the frame pushes left and top below zero: callers take
// differences for the size. The styles must be those the window is created with, or the client
// area comes out wrong.
RECT outer_rectangle(UINT dpi) {
    RECT rectangle = {0, 0, scaled(client_width, dpi), scaled(client_height, dpi)};
    using AdjustForDpiCall = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
    auto for_dpi = user32_function<AdjustForDpiCall>("AdjustWindowRectExForDpi");
    if (for_dpi != nullptr)
        for_dpi(&rectangle, window_style, FALSE, window_extended_style, dpi);
    else
        AdjustWindowRectEx(&rectangle, window_style, FALSE, window_extended_style);
    return rectangle;
}

// Leaves out the taskbar; without monitor information the whole primary screen stands in.
RECT work_area(HMONITOR monitor) {
    MONITORINFO info = {};
    info.cbSize = sizeof info;
    if (monitor != nullptr && GetMonitorInfoW(monitor, &info))
        return info.rcWork;
    return RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

void place_control(HWND control, int x, int y, int width, int height, UINT dpi) {
    SetWindowPos(control, nullptr, scaled(x, dpi), scaled(y, dpi), scaled(width, dpi),
                 scaled(height, dpi), SWP_NOZORDER | SWP_NOACTIVATE);
}

// Zero size until the layout places it. For a child window the menu argument carries the control
// id, which comes back in WM_COMMAND.
HWND make_control(HWND window, const wchar_t* control_class, const wchar_t* text, DWORD style,
                  int id) {
    return CreateWindowExW(0, control_class, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0,
                           window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                           GetModuleHandleW(nullptr), nullptr);
}

} // namespace

// The call returns the thread's previous context, or null when the system refuses the value, and
// that null leads to the second try.
void use_per_monitor_dpi() {
    using SetContextCall = HANDLE(WINAPI*)(HANDLE);
    auto set_context = user32_function<SetContextCall>("SetThreadDpiAwarenessContext");
    if (set_context == nullptr)
        return;
    // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2, else the first version.
    if (set_context(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4))) == nullptr)
        set_context(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-3)));
}

bool create_progress_controls(ProgressControls& controls, const wchar_t* class_name,
                              const wchar_t* title, const wchar_t* text, bool known_total) {
    POINT pointer = {};
    GetCursorPos(&pointer);
    RECT area = work_area(MonitorFromPoint(pointer, MONITOR_DEFAULTTOPRIMARY));
    // Made at the work area's centre, so that it is on that monitor and
    // gets its DPI; the layout then sizes and centres it.
    controls.window =
        CreateWindowExW(window_extended_style, class_name, title, window_style,
                        (area.left + area.right) / 2, (area.top + area.bottom) / 2, client_width,
                        client_height, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (controls.window == nullptr)
        return false;
    controls.icon = make_control(controls.window, L"STATIC", nullptr, SS_ICON, 0);
    controls.text =
        make_control(controls.window, L"STATIC", text, SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, 0);
    controls.bar =
        make_control(controls.window, PROGRESS_CLASSW, nullptr, known_total ? 0 : PBS_MARQUEE, 0);
    controls.button = make_control(controls.window, L"BUTTON", L"Cancel",
                                   WS_TABSTOP | BS_PUSHBUTTON, progress_cancel_id);
    if (controls.icon == nullptr || controls.text == nullptr || controls.bar == nullptr ||
        controls.button == nullptr) {
        // Destroying the parent takes along whichever children were made, and the handles are
        // reset for the caller.
        destroy_progress_controls(controls);
        return false;
    }
    // The range must match the 0 to 10000 that show_progress sends: a quarter done is position
    // 2500.
    if (known_total)
        SendMessageW(controls.bar, PBM_SETRANGE32, 0, progress_bar_range);
    else
        SendMessageW(controls.bar, PBM_SETMARQUEE, TRUE, 0);
    lay_out_progress_controls(controls, window_dpi(controls.window), nullptr);
    return true;
}

void lay_out_progress_controls(ProgressControls& controls, UINT dpi, const RECT* suggested) {
    // The controls are given the new font before the old one is deleted, since they use it without
    // owning it. If no font could be made, the previous one stays in use.
    if (HFONT font = message_font(dpi)) {
        for (HWND control : {controls.text, controls.button})
            SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
        if (controls.font != nullptr)
            DeleteObject(controls.font);
        controls.font = font;
    }
    HICON big_icon = launcher_icon(system_metric(SM_CXICON, dpi));
    HICON small_icon = launcher_icon(system_metric(SM_CXSMICON, dpi));
    SendMessageW(controls.window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big_icon));
    SendMessageW(controls.window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_icon));
    SendMessageW(controls.icon, STM_SETICON, reinterpret_cast<WPARAM>(big_icon), 0);
    // Only now do the window and the icon control no longer refer to the old icons, so they can be
    // destroyed.
    for (HICON old : {controls.big_icon, controls.small_icon})
        if (old != nullptr)
            DestroyIcon(old);
    controls.big_icon = big_icon;
    controls.small_icon = small_icon;

    // The text and the bar share a column: it starts at 14 + 44 = 58 and is 380 - 58 - 14 = 308
    // wide.
    int text_left = margin + icon_room, text_width = client_width - text_left - margin;
    place_control(controls.icon, margin, text_top, icon_size, icon_size, dpi);
    place_control(controls.text, text_left, text_top, text_width, text_height, dpi);
    place_control(controls.bar, text_left, bar_top, text_width, bar_height, dpi);
    place_control(controls.button, client_width - margin - button_width, button_top, button_width,
                  button_height, dpi);

    RECT outer = outer_rectangle(dpi);
    int width = outer.right - outer.left, height = outer.bottom - outer.top;
    int x, y;
    // Only the corner of the suggested rectangle is used; the size comes from this layout.
    if (suggested != nullptr) {
        x = suggested->left;
        y = suggested->top;
    } else {
        RECT area = work_area(MonitorFromWindow(controls.window, MONITOR_DEFAULTTOPRIMARY));
        // The area's own left edge counts on a second monitor: with left 1920, right 3840 and a
        // width of 400, x is 1920 + 760 = 2680.
        x = area.left + (area.right - area.left - width) / 2;
        y = area.top + (area.bottom - area.top - height) / 2;
    }
    SetWindowPos(controls.window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

// The window goes first, as its controls still use the font and the icons. Must run on the thread
// that created the window, as DestroyWindow requires.
void destroy_progress_controls(ProgressControls& controls) {
    if (controls.window != nullptr)
        DestroyWindow(controls.window);
    if (controls.font != nullptr)
        DeleteObject(controls.font);
    for (HICON icon : {controls.big_icon, controls.small_icon})
        if (icon != nullptr)
            DestroyIcon(icon);
    // With the handles cleared, a second call does nothing.
    controls = ProgressControls();
}
